#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds library_test.c against the
# installed libddm2it through pkg-config, as C, once with the shared library
# and once with the static one, and checks that each gives what the command
# line gives for the same files: the same lines, messages and statuses, the
# same modules, MIDI files and exported waves, on the bundled example, the
# damage fixture, random songs with and without -r, a song whose pattern is
# too large, and damaged songs and wavesets; then that several threads
# converting at once with one waveset make the command line's modules, and
# the interface's promises on odd calls, and the README's example program. With a valgrind command it also runs
# some of the cases under it, which must find no error and no leak.
#
#   library_test.sh BUILD_DIR SOURCE_DIR PROGRAM MAKE_CASES C_COMPILER WORK "C_FLAGS" [VALGRIND]
set -euo pipefail
build_dir=$1 source_dir=$2 program=$3 make_cases=$4 cc=$5 work=$6 c_flags=$7 valgrind=${8:-}

rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
pc=$(find "$work/prefix" -name ddm2it.pc)
[ -n "$pc" ] || { echo "FAIL: no ddm2it.pc installed" >&2; exit 1; }
export PKG_CONFIG_PATH=${pc%/ddm2it.pc}
libdir=$(pkg-config --variable=libdir ddm2it)
[ -e "$libdir/libddm2it.so.1" ] && [ -e "$libdir/libddm2it.a" ] || fail "the libraries are not in $libdir"

# Neither library shows more than the interface: the static one's other
# global names are weak copies of inline functions and templates.
exported=$(nm -D --defined-only "$libdir/libddm2it.so.1" | awk '$3 !~ /^ddm2it_/ && $3 != "DDM2IT_1"')
[ -z "$exported" ] || fail "libddm2it.so.1 exports more than ddm2it_ names:"$'\n'"$exported"
exported=$(nm -g --defined-only "$libdir/libddm2it.a" | awk 'NF == 3 && $3 !~ /^ddm2it_/ && $2 !~ /^[WVu]$/')
[ -z "$exported" ] || fail "libddm2it.a defines more than ddm2it_ names:"$'\n'"$(head <<<"$exported")"

# As C99, every warning an error: the header too.
read -ra flags <<<"$c_flags"
compile=("$cc" -std=c99 -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror -pthread "${flags[@]}")
read -ra cflags <<<"$(pkg-config --cflags ddm2it)"
read -ra libs <<<"$(pkg-config --libs ddm2it)"
read -ra static_libs <<<"$(pkg-config --static --libs ddm2it)"
"${compile[@]}" "${cflags[@]}" -o shared "$source_dir/tests/library/library_test.c" "${libs[@]}" \
    "-Wl,-rpath,$libdir"
readelf -d shared | grep -q 'Shared library: \[libddm2it.so.1\]' || fail "the shared test does not need libddm2it.so.1"
if [[ "$c_flags" == *-fsanitize* ]]; then
    # The sanitizers' runtimes are shared libraries: the library alone is linked statically.
    "${compile[@]}" "${cflags[@]}" -o static "$source_dir/tests/library/library_test.c" \
        "${static_libs[@]/#-lddm2it/-l:libddm2it.a}"
else
    "${compile[@]}" -static "${cflags[@]}" -o static "$source_dir/tests/library/library_test.c" "${static_libs[@]}"
    readelf -d static | grep -q NEEDED && fail "the static test needs shared libraries"
fi
readelf -d static | grep -q libddm2it && fail "the static test needs libddm2it"

"$make_cases" cases

# The README's example program, as it stands there, converts the example as the program does.
awk '/^```c$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$source_dir/README.md" >readme_example.c
"${compile[@]}" "${cflags[@]}" -o readme_example readme_example.c "${libs[@]}" "-Wl,-rpath,$libdir" ||
    fail "the README's example does not build"
mkdir -p readme
(cd readme && ../readme_example "$source_dir/examples/demo.mus" "$source_dir/examples/waves.wst" >lines) ||
    fail "the README's example does not convert the example"
"$program" -w "$source_dir/examples/waves.wst" "$source_dir/examples/demo.mus" readme/demo.it >readme/expected-lines
cmp -s readme/lines readme/expected-lines || fail "the README's example prints other lines"
cmp -s readme/out.it readme/demo.it || fail "the README's example makes another module"

# The CMake package, from a C project: its two programs keep the interface's promises.
cmake -S "$source_dir/tests/library/cmake_package" -B package-user -G Ninja -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$c_flags" -DCMAKE_PREFIX_PATH="$work/prefix" >package-user.log 2>&1 &&
    cmake --build package-user >>package-user.log 2>&1 || fail "the CMake package does not build"$'\n'"$(tail package-user.log)"
for user in with_shared with_static; do
    package-user/$user contract cases/waves.wst cases/song.mus || fail "the CMake package's $user"
done
readelf -d package-user/with_static | grep -q libddm2it && fail "ddm2it::ddm2it_static links the shared library"
mkdir -p demo
cp "$source_dir/examples/demo.mus" "$source_dir/examples/waves.wst" demo/

# One conversion by both: ROWS 0 leaves -r out; $mode is the test's command
# (convert, or lines and pieces for the calls that hand the lines on). The program writes its module
# beside the song, the library test into lib-NAME.
convert_both() {
    local test=$1 waves=$2 song=$3 rows=$4 name module
    local rows_option=()
    ((rows == 0)) || rows_option=(-r "$rows")
    name=$(basename "${song%.*}")
    module=${song%.*}.it
    rm -f "$module" "lib-$name.it"
    local expected_status=0 status=0
    "$program" -w "$waves" "${rows_option[@]}" "$song" >expected.txt || expected_status=$?
    "./$test" "${mode:-convert}" "$waves" "$song" "$rows" "lib-$name.it" >got.txt || status=$?
    if [ "$status" != "$expected_status" ]; then
        fail "$test: $song with $waves, rows $rows: status $status, the program's $expected_status"
    fi
    # The usage text that follows a command-line error is the program's alone.
    ((rows >= 0 && rows <= 200)) || sed -i '1!d' expected.txt
    cmp -s expected.txt got.txt || fail "$test: $song with $waves, rows $rows prints"$'\n'"$(diff expected.txt got.txt)"
    if [ -e "$module" ]; then
        cmp -s "$module" "lib-$name.it" || fail "$test: $song with $waves, rows $rows: the module differs"
    elif [ -e "lib-$name.it" ]; then
        fail "$test: $song with $waves, rows $rows: a module the program does not write"
    fi
}

# The same for another of the command line's runs and the test's command.
compare_run() {
    local test=$1
    shift
    local -a cli=()
    while [ "$1" != -- ]; do
        cli+=("$1")
        shift
    done
    shift
    local expected_status=0 status=0
    "$program" "${cli[@]}" >expected.txt || expected_status=$?
    "./$test" "$@" >got.txt || status=$?
    [ "$status" = "$expected_status" ] || fail "$test $*: status $status, the program's $expected_status"
    cmp -s expected.txt got.txt || fail "$test $*: prints"$'\n'"$(diff expected.txt got.txt | head -20)"
}

good_songs=(cases/song.mus cases/random-*.mus)
bad_songs=(cases/bad-song-*.mus)
for test in shared static; do
  for mode in convert lines pieces; do
    convert_both "$test" demo/waves.wst demo/demo.mus 0
    convert_both "$test" demo/waves.wst demo/demo.mus 32
    for song in "${good_songs[@]}" "${bad_songs[@]}"; do
        convert_both "$test" cases/waves.wst "$song" 0
    done
    for song in "${good_songs[@]:0:6}"; do
        convert_both "$test" cases/waves.wst "$song" 7
    done
    convert_both "$test" cases/wide.wst cases/wide.mus 0
    convert_both "$test" cases/wide.wst cases/wide.mus 200
    for waves in cases/bad-waves-*.wst; do
        convert_both "$test" "$waves" cases/song.mus 0
    done
    convert_both "$test" cases/waves.wst cases/song.mus 201
  done
  mode=convert

    for song in demo/demo.mus cases/song.mus cases/random-3.mus cases/bad-song-2.mus; do
        compare_run "$test" -s -w "${song%/*}/waves.wst" "$song" -- list "${song%/*}/waves.wst" "$song"
        compare_run "$test" -s -w "${song%/*}/waves.wst" "$song" -- list_lines "${song%/*}/waves.wst" "$song"
    done
    compare_run "$test" -s -w cases/bad-waves-1.wst cases/song.mus -- list cases/bad-waves-1.wst cases/song.mus

    for song in demo/demo.mus cases/song.mus cases/random-3.mus; do
        "$program" -s -w "${song%/*}/waves.wst" -m expected.mid "$song" >/dev/null
        "./$test" midi "${song%/*}/waves.wst" "$song" got.mid >/dev/null || fail "$test: no MIDI file of $song"
        cmp -s expected.mid got.mid || fail "$test: the MIDI file of $song differs"
    done

    for waves in demo/waves.wst cases/waves.wst; do
        rm -rf expected-waves
        "$program" -s -w "$waves" -e expected-waves cases/song.mus >/dev/null
        for command in waves waves_each; do
            rm -rf got-waves
            mkdir got-waves
            "./$test" "$command" "$waves" got-waves >/dev/null || fail "$test $command: no waves of $waves"
            diff -r expected-waves got-waves >/dev/null || fail "$test $command: the waves of $waves differ"
        done
    done

    # The modules the program wrote above, now made by one thread per song at once.
    rm -rf threads
    mkdir threads
    "./$test" threads cases/waves.wst threads "${good_songs[@]}" || fail "$test: the threads' conversions"
    for song in "${good_songs[@]}"; do
        module=${song%.*}.it
        name=$(basename "$module")
        rm -f "$module"
        "$program" -q -w cases/waves.wst "$song" || true
        if [ -e "$module" ]; then
            cmp -s "$module" "threads/$name" || fail "$test: the module of $song made in a thread differs"
        elif [ -e "threads/$name" ]; then
            fail "$test: a thread made a module of $song, which the program refuses"
        fi
    done

    "./$test" contract cases/waves.wst cases/song.mus || fail "$test: the interface's promises"
done

if [ -n "$valgrind" ]; then
    memcheck=("$valgrind" -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible)
    "${memcheck[@]}" ./shared contract cases/waves.wst cases/song.mus || fail "valgrind: contract"
    "${memcheck[@]}" ./shared threads cases/waves.wst threads cases/song.mus cases/random-1.mus cases/random-2.mus ||
        fail "valgrind: threads"
    status=0
    "${memcheck[@]}" ./shared convert cases/bad-waves-2.wst cases/song.mus 0 x.it >/dev/null || status=$?
    ((status == 11)) || fail "valgrind: a damaged waveset gives $status"
    status=0
    "${memcheck[@]}" ./shared convert cases/waves.wst cases/bad-song-4.mus 0 x.it >/dev/null || status=$?
    ((status == 1)) || fail "valgrind: a damaged song gives $status"
    "${memcheck[@]}" ./shared waves cases/waves.wst threads >/dev/null || fail "valgrind: waves"
    "${memcheck[@]}" ./shared waves_each cases/waves.wst threads >/dev/null || fail "valgrind: waves handed on"
    "${memcheck[@]}" ./shared pieces cases/waves.wst cases/song.mus 0 x.it >/dev/null || fail "valgrind: pieces"
    "${memcheck[@]}" ./shared lines cases/waves.wst cases/song.mus 7 x.it >/dev/null || fail "valgrind: lines"
fi

((failures == 0)) || exit 1
echo "library test: all checks passed"
