#!/usr/bin/env bash
# Builds the Debian packages (cmake --workflow --preset package): ddm2it,
# libddm2it1 and libddm2it-dev; checks them with lintian, then unpacks them
# into a scratch root (dpkg-deb -x) and runs what they hold: the program, its
# bash and zsh completions, the compressed manual page and changelog, the
# copyright file, the README and the examples, and a C program built against
# the packaged library through pkg-config, shared and static. Needs the
# packages of scripts/packages.txt, lintian and dpkg-dev among them (.ci/run
# runs it).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

cmake --workflow --preset package

version=$(sed -n 's/^project(ddm2it VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
architecture=$(dpkg --print-architecture)
deb=build/package/ddm2it_${version}_$architecture.deb
library_deb=build/package/libddm2it1_${version}_$architecture.deb
dev_deb=build/package/libddm2it-dev_${version}_$architecture.deb
for package in "$deb" "$library_deb" "$dev_deb"; do
    [ -f "$package" ] || { echo "FAIL: no $package" >&2; exit 1; }
    echo "== $package"
done

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Errors and warnings both fail; the warnings that are known and kept are
# overridden, with the reason, in packaging/lintian-overrides.
lintian --fail-on error,warning --pedantic --info "$deb" "$library_deb" "$dev_deb" ||
    fail "lintian reports errors or warnings"

for package in "$deb" "$library_deb" "$dev_deb"; do
    grep -qF "build/package/$(basename "$package")" README.md || fail "README.md does not name $(basename "$package")"
    [ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "$package: Version is not $version"
done
check_field() {
    local value
    value=$(dpkg-deb -f "$1" "$2")
    [ "$value" = "$3" ] || fail "$1: $2 is \"$value\", not \"$3\""
}
check_field "$deb" Package ddm2it
check_field "$deb" Section sound
check_field "$library_deb" Package libddm2it1
check_field "$library_deb" Section libs
check_field "$dev_deb" Package libddm2it-dev
check_field "$dev_deb" Section libdevel
check_field "$dev_deb" Depends "libddm2it1 (= $version)"
# Programs linked with the library depend on a libddm2it1 at least as new.
dpkg-deb --ctrl-tarfile "$library_deb" | tar -xOf - ./shlibs | grep -qx "libddm2it 1 libddm2it1 (>= $version)" ||
    fail "libddm2it1 has no shlibs line for libddm2it.so.1"
dpkg-deb --ctrl-tarfile "$library_deb" | tar -xOf - ./symbols | grep -qx " ddm2it_convert@DDM2IT_1 1.0.0" ||
    fail "libddm2it1's symbols file lacks ddm2it_convert"

root=build/package/test-root
rm -rf "$root"
mkdir -p "$root"
for package in "$deb" "$library_deb" "$dev_deb"; do
    dpkg-deb -x "$package" "$root/$(dpkg-deb -f "$package" Package)"
done

libdir=./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expected_files=(
    ./usr/bin/ddm2it
    ./usr/share/bash-completion/completions/ddm2it
    ./usr/share/doc/ddm2it/README.md
    ./usr/share/doc/ddm2it/changelog.gz
    ./usr/share/doc/ddm2it/copyright
    ./usr/share/doc/ddm2it/examples/c/render.c
    ./usr/share/doc/ddm2it/examples/demo.mus
    ./usr/share/doc/ddm2it/examples/waves.wst
    ./usr/share/lintian/overrides/ddm2it
    ./usr/share/man/man1/ddm2it.1.gz
    ./usr/share/zsh/vendor-completions/_ddm2it
)
library_files=(
    "$libdir/libddm2it.so.1"
    "$libdir/libddm2it.so.$version"
    ./usr/share/doc/libddm2it1/changelog.gz
    ./usr/share/doc/libddm2it1/copyright
    ./usr/share/lintian/overrides/libddm2it1
)
dev_files=(
    ./usr/include/ddm2it/ddm2it.h
    "$libdir/cmake/ddm2it/ddm2itConfig.cmake"
    "$libdir/cmake/ddm2it/ddm2itConfigVersion.cmake"
    "$libdir/cmake/ddm2it/ddm2itTargets-release.cmake"
    "$libdir/cmake/ddm2it/ddm2itTargets.cmake"
    "$libdir/libddm2it.a"
    "$libdir/libddm2it.so"
    "$libdir/pkgconfig/ddm2it.pc"
    ./usr/share/doc/libddm2it-dev/changelog.gz
    ./usr/share/doc/libddm2it-dev/copyright
)
check_contents() {
    local files
    files=$(cd "$root/$1" && find . -type f -o -type l | sort)
    shift
    [ "$files" = "$(printf '%s\n' "$@" | sort)" ] || fail "the package holds"$'\n'"$files"
}
check_contents ddm2it "${expected_files[@]}"
check_contents libddm2it1 "${library_files[@]}"
check_contents libddm2it-dev "${dev_files[@]}"
# The program's documentation is the sources'.
doc=$root/ddm2it/usr/share/doc/ddm2it
cmp "$doc/README.md" README.md || fail "the packaged README is not README.md"
for example in demo.mus waves.wst c/render.c; do
    cmp "$doc/examples/$example" "examples/$example" || fail "the packaged examples/$example differs"
done
# The manual page carries the date of the release, the changelog's.
release_date=$(date -u -d "$(dpkg-parsechangelog -l packaging/changelog -S Date)" +%F)
grep -q "^\.TH DDM2IT 1 \"$release_date\" \"ddm2it $version\"" man/ddm2it.1 ||
    fail "the manual page's date is not the release's, $release_date"
# The library's packages together, as they are installed on a system.
mkdir -p "$root/library"
cp -a "$root/libddm2it-dev/." "$root/libddm2it1/." "$root/library/"
root_program=$root/ddm2it

# The program converts the bundled example as the README describes it: eight
# channels, 24 seconds.
program=$root_program/usr/bin/ddm2it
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
bash tests/completions_test.sh "$root_program/usr/share/bash-completion/completions/ddm2it" \
    "$root_program/usr/share/zsh/vendor-completions/_ddm2it" "$work/completions" || fail "the packaged completions"

# The manual page and the changelog are the sources, compressed without a name
# or time stamp (gzip -n).
gzip -dc "$root_program/usr/share/man/man1/ddm2it.1.gz" | cmp - man/ddm2it.1 || fail "the manual page is not man/ddm2it.1"
man -l "$root_program/usr/share/man/man1/ddm2it.1.gz" 2>&1 >/dev/null | grep . && fail "the manual page renders with warnings"
for compressed in ddm2it/usr/share/man/man1/ddm2it.1.gz ddm2it/usr/share/doc/ddm2it/changelog.gz \
    libddm2it1/usr/share/doc/libddm2it1/changelog.gz libddm2it-dev/usr/share/doc/libddm2it-dev/changelog.gz; do
    # Bytes 4 to 7 of a gzip file are its time stamp, byte 3 its flags (8: a name follows).
    header=$(od -An -tx1 -N8 "$root/$compressed" | tr -d ' \n')
    [ "${header:6:10}" = 0000000000 ] || fail "$compressed keeps a name or time stamp (header $header)"
done
[ "$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$version" ] ||
    fail "the changelog's latest version is not $version"

# The copyright file is machine-readable and holds the licence of LICENSE.
copyright=$doc/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
licence=$(sed -n '/^License: Expat$/,$p' "$copyright" | sed '1,/^$/d' | sed '1d; s/^ //; s/^\.$//')
[ "$licence" = "$(sed '1,4d' LICENSE)" ] || fail "the copyright file's licence is not the text of LICENSE"

for package in libddm2it1 libddm2it-dev; do
    cmp "$root/$package/usr/share/doc/$package/copyright" "$copyright" || fail "$package's copyright file differs"
done

# A C program built against the packaged library through pkg-config, with the
# shared library and with the static one, converts the example as the
# packaged program does.
library=$root/library
export PKG_CONFIG_SYSROOT_DIR=$library PKG_CONFIG_LIBDIR=$library/$libdir/pkgconfig
read -ra cflags <<<"$(pkg-config --cflags ddm2it)"
read -ra libs <<<"$(pkg-config --libs ddm2it)"
read -ra static_libs <<<"$(pkg-config --static --libs ddm2it)"
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
compile=(cc -std=c99 -Wall -Wextra -Wpedantic -Werror -pthread "${cflags[@]}" tests/library/library_test.c)
"${compile[@]}" -o "$work/shared" "${libs[@]}" "-Wl,-rpath,$library/$libdir" || fail "no program with the shared library"
"${compile[@]}" -static -o "$work/static" "${static_libs[@]}" || fail "no program with the static library"
"$program" -w examples/waves.wst examples/demo.mus "$work/demo.it" >"$work/expected-lines"
for test in shared static; do
    [ -x "$work/$test" ] || continue
    "$work/$test" convert examples/waves.wst examples/demo.mus 0 "$work/$test.it" >"$work/lines" ||
        fail "the $test library does not convert the example"
    cmp -s "$work/lines" "$work/expected-lines" || fail "the $test library prints other lines"
    cmp -s "$work/$test.it" "$work/demo.it" || fail "the $test library's module differs from the program's"
    "$work/$test" contract examples/waves.wst examples/demo.mus || fail "the $test library's promises"
done

((failures == 0)) || exit 1
echo "package test: all checks passed"
