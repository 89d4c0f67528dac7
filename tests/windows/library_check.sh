#!/usr/bin/env bash
# The library's DLL as a C program on Windows uses it: library_test.c
# (tests/library/), linked with ddm2it.dll through its import library, run
# under Wine in a folder with the DLL beside it, gives what ddm2it.exe gives
# for the same files: the same lines, messages, statuses and modules, on the
# example (with and without -r), a damaged song and a damaged waveset, and
# from threads converting at once with one waveset. The DLL exports the
# interface's ddm2it_ names and nothing else.
#
#   library_check.sh LIBRARY_TEST DLL PROGRAM EXAMPLES OBJDUMP EMULATOR...
#
# LIBRARY_TEST is library_test.c built for Windows; DLL ddm2it.dll; PROGRAM
# ddm2it.exe; EXAMPLES the folder of demo.mus and waves.wst; EMULATOR the
# command that runs a Windows program (cmake/wine-run.sh and its Wine prefix).
set -euo pipefail

library_test=$1
dll=$2
program=$3
examples=$4
objdump=$5
shift 5
source "$(dirname "$0")/on_drive_c.sh"
on_drive_c ddm2it-library "$@"
cp "$library_test" "$work/library_test.exe"
cp "$dll" "$program" "$examples/demo.mus" "$examples/waves.wst" "$work/"
cd "$work"

imports=$("$objdump" -p library_test.exe | grep "DLL Name" || true)
grep -qi "DLL Name: ddm2it.dll" <<<"$imports" || problem "library_test.exe does not use ddm2it.dll"
# The export table's names, from its "[Ordinal/Name Pointer] Table".
exports=$("$objdump" -p ddm2it.dll | awk '/\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
                                         inside && /^\t\[/ { print $NF; next } inside { inside = 0 }')
[ -n "$exports" ] || problem "ddm2it.dll exports nothing"
others=$(grep -v '^ddm2it_' <<<"$exports" || true)
[ -z "$others" ] || problem "ddm2it.dll exports more than ddm2it_ names: $others"
grep -qx ddm2it_convert <<<"$exports" || problem "ddm2it.dll does not export ddm2it_convert"

run() {
    "${emulator[@]}" "$@" 2>&1 | tr -d '\r'
    return "${PIPESTATUS[0]}"
}

head -c 40 demo.mus >short.mus
head -c 20 waves.wst >short.wst
# WAVESET SONG ROWS STATUS: the program's module beside the song, the DLL's
# into lib.it; STATUS is the one both must give.
for case in "waves.wst demo.mus 0 0" "waves.wst demo.mus 32 0" "waves.wst short.mus 0 1" "short.wst demo.mus 0 11"; do
    read -r waves song rows want <<<"$case"
    rows_option=()
    ((rows == 0)) || rows_option=(-r "$rows")
    rm -f demo.it short.it lib.it
    expected_status=0 status=0
    expected=$(run ddm2it.exe -w "$waves" "${rows_option[@]}" "$song") || expected_status=$?
    got=$(run library_test.exe convert "$waves" "$song" "$rows" lib.it) || status=$?
    [ "$expected_status" = "$want" ] || problem "$case: the program's status is $expected_status"
    [ "$status" = "$expected_status" ] || problem "$case: status $status, the program's $expected_status"
    [ "$got" = "$expected" ] || problem "$case: prints"$'\n'"$got"$'\n'"where the program prints"$'\n'"$expected"
    [ "$expected_status" != 0 ] || cmp -s "${song%.mus}.it" lib.it || problem "$case: another module"
    [ "$expected_status" = 0 ] || [ ! -e lib.it ] || problem "$case: a module after a failure"
done

# Threads at once, one waveset shared: each song's module is the program's.
cp demo.mus one.mus
cp demo.mus two.mus
mkdir threads
run library_test.exe threads waves.wst threads one.mus two.mus demo.mus >/dev/null ||
    problem "the threads' run failed"
for song in one two demo; do
    run ddm2it.exe -w waves.wst $song.mus >/dev/null || problem "ddm2it.exe $song.mus failed"
    cmp -s $song.it threads/$song.it || problem "the thread converting $song.mus made another module"
done

finish "ddm2it.dll: a C program on it converts as ddm2it.exe does"
