#!/usr/bin/env bash
# Checks the shared library's ABI against the baseline kept for its SONAME in
# tests/library/abi/SONAME.abi. The interface's types are opaque, so its ABI is
# the exported symbols with their versions and the header's declarations
# (prototypes and enumerators, as the compiler sees them). The check fails
#
#   - when a baseline symbol or declaration is gone or changed while the
#     SONAME is the same: an incompatible change needs a new ABI number
#     (DDM2IT_ABI_VERSION in cmake/Library.cmake, DDM2IT_VERSION_MAJOR in the
#     header) and a baseline for it;
#   - when anything was added while the library's version is the baseline's:
#     a compatible addition needs a new minor version and the baseline redone;
#   - when there is no baseline for the SONAME.
#
#   abi_check.sh LIBRARY HEADER C_COMPILER VERSION BASELINE_DIR [--update]
set -euo pipefail
library=$1 header=$2 cc=$3 version=$4 baseline_dir=$5 update=${6:-}

soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ -n "$soname" ] || { echo "FAIL: $library has no SONAME" >&2; exit 1; }
baseline=$baseline_dir/$soname.abi

# The header's version is the library's, and its major number the SONAME's.
header_version=$(for part in MAJOR MINOR PATCH; do
    sed -n "s/^#define DDM2IT_VERSION_$part \([0-9]*\)$/\1/p" "$header"
done | paste -sd.)
[ "$header_version" = "$version" ] || { echo "FAIL: the header says version $header_version, the build $version" >&2; exit 1; }
[ "$soname" = "libddm2it.so.${version%%.*}" ] || { echo "FAIL: $soname is not libddm2it.so.${version%%.*}" >&2; exit 1; }

dump() {
    echo "version $version"
    echo "soname $soname"
    nm -D --defined-only "$library" | awk '{ print "symbol " $2 " " $3 }' | sort
    # The parameters' and members' names are left out: they are no part of
    # the ABI. A structure's members stay in its one declaration, in order.
    "$cc" -E -P -x c -std=c99 "$header" | tr -s ' \t\n' ' ' | sed -E ':a; s/(\{[^{}]*);([^{}]*\})/\1,\2/; ta' |
        tr ';' '\n' | sed 's/^ //; s/ $//' |
        grep -i ddm2it | sed -E 's/([ *])[a-z_][a-z0-9_]*([,)])/\1\2/g; s/^/declaration /' | sort
}

current=$(dump)
if [ "$update" = --update ]; then
    printf '%s\n' "$current" >"$baseline"
    echo "wrote $baseline"
    exit 0
fi
[ -f "$baseline" ] || { echo "FAIL: no ABI baseline $baseline for $soname (make one with --update)" >&2; exit 1; }
kept=$(grep -v '^version ' "$baseline")
now=$(grep -v '^version ' <<<"$current")
[ "$kept" = "$now" ] && { echo "ABI check: $soname matches its baseline"; exit 0; }

gone=$(comm -23 <(sort <<<"$kept") <(sort <<<"$now"))
if [ -n "$gone" ]; then
    echo "FAIL: the ABI of $soname changed incompatibly; raise the ABI number. Gone or changed:" >&2
    printf '%s\n' "$gone" >&2
    exit 1
fi
if grep -qx "version $version" "$baseline"; then
    echo "FAIL: the ABI of $soname grew without a new version ($version); added:" >&2
    comm -13 <(sort <<<"$kept") <(sort <<<"$now") >&2
    exit 1
fi
echo "ABI check: $soname grew compatibly with version $version; redo the baseline with --update"
