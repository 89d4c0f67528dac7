#!/usr/bin/env bash
# Builds the Debian package (cmake --workflow --preset package), checks it
# with lintian, then unpacks it into a scratch root (dpkg-deb -x) and runs what
# it holds: the program, its bash and zsh completions, the compressed manual
# page and changelog, and the copyright file. Needs the packages of
# scripts/packages.txt, lintian and dpkg-dev among them (.ci/run runs it).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

cmake --workflow --preset package

version=$(sed -n 's/^project(ddm2it VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=build/package/ddm2it_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: no $deb" >&2; exit 1; }
echo "== $deb"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Errors and warnings both fail; the warnings that are known and kept are
# overridden, with the reason, in packaging/lintian-overrides.
lintian --fail-on error,warning --pedantic --info "$deb" || fail "lintian reports errors or warnings"

grep -qF "build/package/$(basename "$deb")" README.md || fail "README.md does not name $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = ddm2it ] || fail "Package is not ddm2it"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
[ "$(dpkg-deb -f "$deb" Section)" = sound ] || fail "Section is not sound"

root=build/package/test-root
rm -rf "$root"
mkdir -p "$root"
dpkg-deb -x "$deb" "$root"
root=$(cd "$root" && pwd)

expected_files=(
    ./usr/bin/ddm2it
    ./usr/share/bash-completion/completions/ddm2it
    ./usr/share/doc/ddm2it/changelog.gz
    ./usr/share/doc/ddm2it/copyright
    ./usr/share/lintian/overrides/ddm2it
    ./usr/share/man/man1/ddm2it.1.gz
    ./usr/share/zsh/vendor-completions/_ddm2it
)
files=$(cd "$root" && find . -type f | sort)
[ "$files" = "$(printf '%s\n' "${expected_files[@]}")" ] || fail "the package holds"$'\n'"$files"

# The program converts the bundled example as the README describes it: eight
# channels, 24 seconds.
program=$root/usr/bin/ddm2it
[ "$("$program" --version)" = "ddm2it $version" ] || fail "ddm2it --version prints $("$program" --version)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" -w examples/waves.wst examples/demo.mus "$work/demo.it" >"$work/lines" || fail "the example does not convert"
info=$(openmpt123 --info -- "$work/demo.it")
grep -q '^Channels...: 8$' <<<"$info" || fail "the example's module: $info"
grep -q '^Duration...: 00:24' <<<"$info" || fail "the example's module: $info"
# A debug build, when there is one, writes the same bytes.
if [ -x build/debug/ddm2it ]; then
    build/debug/ddm2it -q -w examples/waves.wst examples/demo.mus "$work/debug.it"
    cmp "$work/demo.it" "$work/debug.it" || fail "the packaged program's module differs from the debug build's"
fi

# The completions, as the package installs them, complete as the tests of
# the sources expect (--r to --rows among them).
bash tests/completions_test.sh "$root/usr/share/bash-completion/completions/ddm2it" \
    "$root/usr/share/zsh/vendor-completions/_ddm2it" "$work/completions" || fail "the packaged completions"

# The manual page and the changelog are the sources, compressed without a name
# or time stamp (gzip -n).
gzip -dc "$root/usr/share/man/man1/ddm2it.1.gz" | cmp - man/ddm2it.1 || fail "the manual page is not man/ddm2it.1"
man -l "$root/usr/share/man/man1/ddm2it.1.gz" 2>&1 >/dev/null | grep . && fail "the manual page renders with warnings"
for compressed in usr/share/man/man1/ddm2it.1.gz usr/share/doc/ddm2it/changelog.gz; do
    # Bytes 4 to 7 of a gzip file are its time stamp, byte 3 its flags (8: a name follows).
    header=$(od -An -tx1 -N8 "$root/$compressed" | tr -d ' \n')
    [ "${header:6:10}" = 0000000000 ] || fail "$compressed keeps a name or time stamp (header $header)"
done
[ "$(gzip -dc "$root/usr/share/doc/ddm2it/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$version" ] ||
    fail "the changelog's latest version is not $version"

# The copyright file is machine-readable and holds the licence of LICENSE.
copyright=$root/usr/share/doc/ddm2it/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
licence=$(sed -n '/^License: Expat$/,$p' "$copyright" | sed '1,/^$/d' | sed '1d; s/^ //; s/^\.$//')
[ "$licence" = "$(sed '1,4d' LICENSE)" ] || fail "the copyright file's licence is not the text of LICENSE"

((failures == 0)) || exit 1
echo "package test: all checks passed"
