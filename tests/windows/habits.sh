#!/usr/bin/env bash
# The Windows program used as Windows users use it, under Wine: typed in
# cmd.exe (`wine cmd /c`), which leaves `*` and `?` to the program and reads
# its status with `if errorlevel`; with drive-relative names, CON and paths
# far past MAX_PATH; and started as Explorer starts it, in a console of its
# own (the console Wine makes of a terminal, which script(1) gives it).
#
#   habits.sh PROGRAM EXAMPLES EMULATOR...
#
# PROGRAM is ddm2it.exe; EXAMPLES the folder of demo.mus and waves.wst;
# EMULATOR the command that runs a Windows program (cmake/wine-run.sh and its
# Wine prefix, whose C: drive holds the work folder).
set -euo pipefail

program=$1
examples=$2
shift 2
# The work folder on Wine's C: drive, so that C: names reach it.
source "$(dirname "$0")/on_drive_c.sh"
on_drive_c ddm2it-habits "$@"
cp "$program" "$work/ddm2it.exe"
# On the PATH, as a user puts it there: cmd finds it by its name alone.
export WINEPATH=$windows_work

# song FOLDER NAME...: songs with their waveset in FOLDER of the work folder.
song() {
    local folder=$work/$1
    shift
    mkdir -p "$folder"
    cp "$examples/waves.wst" "$folder/waves.wst"
    for name in "$@"; do cp "$examples/demo.mus" "$folder/$name"; done
}

# typed FOLDER LINE: LINE typed in cmd.exe in FOLDER of the work folder,
# then its status as cmd shows it; prints what cmd prints. The line goes to
# cmd word by word (it holds no word with a space), as Wine's cmd takes it.
typed() {
    local folder=$1 words
    read -ra words <<<"$2 & echo status %ERRORLEVEL%"
    { (cd "$work/$folder" && "${emulator[@]}" cmd /c "${words[@]}") 2>&1 || true; } | tr -d '\r'
}

# expect WHAT TEXT WANTED: TEXT holds the line WANTED.
expect() {
    grep -qxF -- "$3" <<<"$2" || { problem "$1: no line \"$3\" in:"; head -20 <<<"$2" >&2; }
}

# ---- Patterns ------------------------------------------------------------------
song pat one.mus Ore.MUS two.mus
printf 'notes\n' >"$work/pat/notes.txt"
shown=$(typed pat 'ddm2it -b *.mus')
line() { echo "$1 -> ${1%.*}.it: 3 patterns, 8 channels, 6 samples, 10 instruments, 0:24"; }
expected=$(line Ore.MUS; line one.mus; line two.mus; echo "status 0")
[ "$shown" = "$expected" ] || { problem "-b *.mus:"; diff <(echo "$expected") <(echo "$shown") >&2 || true; }
shown=$(typed pat 'ddm2it -b O?E.mus')
expected=$(line Ore.MUS; line one.mus; echo "status 0")
[ "$shown" = "$expected" ] || { problem "-b O?E.mus:"; diff <(echo "$expected") <(echo "$shown") >&2 || true; }
rm -f "$work/pat/"*.it
# Without -b a single match is the input, and the module goes beside it.
shown=$(typed pat 'ddm2it -q tw*')
expect "tw*" "$shown" "status 0"
[ -s "$work/pat/two.it" ] || problem "tw* wrote no two.it"
# A pattern that matches nothing stays as typed; an option's value is no pattern.
shown=$(typed pat 'ddm2it -b x*.mus')
expect "x*.mus" "$shown" "Could not open x*.mus: No such file or directory"
expect "x*.mus" "$shown" "status 1"
shown=$(typed pat 'ddm2it -w w*.wst one.mus')
expect "-w w*.wst" "$shown" "Could not open w*.wst: No such file or directory"
expect "-w w*.wst" "$shown" "status 11"
# In a folder, with the folder kept as typed.
song pat/sub deep.mus
shown=$(typed pat 'ddm2it -b -q sub\d*.mus')
expect "sub\\d*.mus" "$shown" "status 0"
[ -s "$work/pat/sub/deep.it" ] || problem "sub\\d*.mus wrote no sub\\deep.it"

# ---- Statuses that batch files see ---------------------------------------------
shown=$(typed pat 'ddm2it -x >nul & if errorlevel 1 (echo failed) else (echo passed)')
expect "if errorlevel 1 after -x" "$shown" "failed"
shown=$(typed pat 'ddm2it -x')
expect "-x" "$shown" "status 255"
shown=$(typed pat 'ddm2it >nul & if errorlevel 1 (echo failed) else (echo passed)')
expect "if errorlevel 1 with no arguments" "$shown" "failed"
shown=$(typed pat 'ddm2it -q one.mus & if errorlevel 1 (echo failed) else (echo passed)')
expect "if errorlevel 1 after a conversion" "$shown" "passed"
shown=$(typed pat 'ddm2it /?')
expect "/?" "$shown" "Usage: ddm2it [OPTION]... INPUT [OUTPUT]"
expect "/?" "$shown" "status 0"

# ---- Windows names ----------------------------------------------------------------
# A drive's colon ends the drive: C:demo.mus is demo.mus in C:'s current folder.
song drive demo.mus
shown=$(typed drive 'ddm2it -q C:demo.mus')
expect "C:demo.mus" "$shown" "status 0"
[ "$(head -c 30 "$work/drive/demo.it" 2>/dev/null | tail -c 26 | tr -d '\0')" = "demo.mus" ] ||
    problem "C:demo.mus: the module is not demo.it titled demo.mus"
shown=$(typed drive "ddm2it -b -d $windows_work\\drive\\out C:demo.mus")
expect "-d with C:demo.mus" "$shown" \
    "C:demo.mus -> $windows_work\\drive\\out\\demo.it: 3 patterns, 8 channels, 6 samples, 10 instruments, 0:24"
[ -s "$work/drive/out/demo.it" ] || problem "-d with C:demo.mus wrote no out\\demo.it"
[ "$(ls "$work/drive/out")" = "demo.it" ] || problem "-d with C:demo.mus wrote $(ls "$work/drive/out")"
# The paths made of a folder's songs use the backslash throughout.
song sep/tree/sub THREE.MUS
shown=$(typed sep "ddm2it -b -d $windows_work\\sep\\out tree")
expect "-d with a folder" "$shown" \
    "tree\\sub\\THREE.MUS -> $windows_work\\sep\\out\\sub\\THREE.it: 3 patterns, 8 channels, 6 samples, 10 instruments, 0:24"
# No name the program writes holds a colon that would make it a hidden stream.
shown=$(typed pat 'ddm2it -q one.mus ab:c.it')
expect "ab:c.it" "$shown" 'Could not open ab:c.it: a ":" in a file'"'"'s name makes it a hidden stream of another file'
expect "ab:c.it" "$shown" "status 3"
[ ! -e "$work/pat/ab" ] || problem "ab:c.it made the file ab"
mkdir -p "$work/pat/waves/00-sine.wav"
shown=$(typed pat 'ddm2it -q -e waves one.mus one.it')
expect "-e with a folder" "$shown" 'Could not open waves\00-sine.wav: Is a directory'
shown=$(typed pat 'ddm2it -q one.mus CON')
expect "CON" "$shown" 'Could not open CON: it is the console ("-" writes to standard output)'
expect "CON" "$shown" "status 3"

# ---- Paths of any length ------------------------------------------------------------
# Songs at 68, 120, ... 380 and 400 characters of their path, each with its
# folder's waveset; then the whole tree into a folder as deep.
long_name=folder-with-a-name-of-fifty-characters-so-it-goes-
folder=long
depth=0
windows_length() { local path="$windows_work\\$1"; echo "${#path}"; }
while :; do
    folder=$folder/$long_name$depth
    depth=$((depth + 1))
    mkdir -p "$work/$folder"
    cp "$examples/waves.wst" "$work/$folder/waves.wst"
    length=$(windows_length "${folder//\//\\}\\s.mus")
    [ "$length" -gt 400 ] && break
    cp "$examples/demo.mus" "$work/$folder/s.mus"
    # A name that brings the song to 400 characters exactly.
    pad=$((400 - length))
    if [ "$pad" -gt 0 ] && [ "$pad" -lt 50 ]; then
        cp "$examples/demo.mus" "$work/$folder/$(printf 'x%.0s' $(seq 1 "$pad"))s.mus"
    fi
done
songs=$(find "$work/long" -name '*.mus' | wc -l)
longest=$(find "$work/long" -name '*.mus' | awk '{ print length($0) }' | sort -n | tail -1)
[ "$longest" -eq $((400 - ${#windows_work} + ${#work})) ] || problem "the longest song's path is not 400 characters"
shown=$(typed . "ddm2it -b -q -d $windows_work\\long-out long")
expect "the long tree" "$shown" "status 0"
written=$(find "$work/long" -name '*.it' | wc -l)
[ "$written" -eq 0 ] || problem "-d wrote $written modules beside the songs"
written=$(find "$work/long-out" -name '*.it' | wc -l)
[ "$written" -eq "$songs" ] || problem "the long tree: $written modules of $songs into the deep folder"
shown=$(typed . 'ddm2it -b -q long')
written=$(find "$work/long" -name '*.it' | wc -l)
[ "$written" -eq "$songs" ] || problem "the long tree: $written modules of $songs beside the songs"
# The deepest folder named by its absolute path, and its song replaced.
deepest=$(dirname "$(find "$work/long" -name 's.mus' | awk '{ print length($0), $0 }' | sort -n | tail -1 | cut -d' ' -f2-)")
windows_deepest="$windows_work\\${deepest#"$work/"}"
windows_deepest=${windows_deepest//\//\\}
shown=$(typed . "ddm2it -b $windows_deepest")
expect "the deepest folder" "$shown" "status 0"
grep -q "s.mus -> .*s.it: 3 patterns" <<<"$shown" || problem "the deepest folder: its song is not converted"

# ---- Explorer ---------------------------------------------------------------------
# A console of its own: songs and a folder dropped on the program, converted
# beside themselves, and a key awaited before the console closes.
song drop a.mus
song drop/folder b.mus
# explorer SECONDS ARGUMENT...: the program in a console of its own, a key
# pressed after SECONDS; the time the program ended goes to $work/ended.
explorer() {
    local key_after=$1
    shift
    local command
    rm -f "$work/ended"
    # A terminal wide enough for a whole line.
    command="stty cols 200; $(printf '%q ' "${emulator[@]}" "$work/ddm2it.exe" "$@"); date +%s.%N >$(printf '%q' "$work/ended")"
    { (sleep "$key_after"; printf x) 2>/dev/null | script -qec "$command" /dev/null 2>&1 || true; } |
        sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r'
}
# Whether the program ran at least SECONDS from STARTED on: it waited for the key.
waited() {
    awk -v started="$1" -v ended="$(cat "$work/ended" 2>/dev/null || echo 0)" -v wanted="$2" \
        'BEGIN { exit !(ended - started >= wanted) }'
}
started=$(date +%s.%N)
shown=$(explorer 3 "$windows_work\\drop\\a.mus" "$windows_work\\drop\\folder")
[ -s "$work/drop/a.it" ] && [ -s "$work/drop/folder/b.it" ] || problem "the dropped song and folder were not converted"
grep -qF "drop\\folder\\b.it: 3 patterns" <<<"$shown" || problem "the dropped folder's song has no line: $shown"
grep -qF "Press any key to close this window." <<<"$shown" || problem "no prompt after the dropped songs"
waited "$started" 3 || problem "the console did not wait for a key"
started=$(date +%s.%N)
shown=$(explorer 2)
grep -qF "Drop songs, or folders of songs, on ddm2it.exe in Explorer" <<<"$shown" || problem "a double-click shows no help: $shown"
waited "$started" 2 || problem "after the help the console did not wait for a key"
# Started with its streams redirected, an absolute name is a single conversion as ever.
rm -f "$work/drop/a.it"
shown=$("${emulator[@]}" "$work/ddm2it.exe" "$windows_work\\drop\\a.mus" </dev/null 2>&1 | tr -d '\r')
expect "redirected" "$shown" "0: 0+1, ti=1 (square) tm=1"
! grep -q "Press any key" <<<"$shown" || problem "a redirected run waits for a key"

finish "patterns, statuses, names, long paths and Explorer as expected"
