#!/usr/bin/env bash
# Runs the Windows program under Wine and the Linux program on the same
# files, each in a copy of the same tree, and compares everything: the files
# each leaves in its tree (modules, MIDI files, WAV files, SoundFont banks),
# and what each prints on standard output and standard error, and its exit
# status, case by case. Then checks what only the Windows program can show:
# the module on standard output is the module file byte for byte, and a run
# stopped while it writes (SIGINT, SIGTERM, SIGKILL to Wine) leaves nothing.
#
#   compare.sh WORK LINUX_BUILD WINDOWS_PROGRAM EMULATOR...
#
# WORK is made anew; LINUX_BUILD holds ddm2it, make_examples and
# bench/ddm2it_gensong built for Linux; EMULATOR is the command that runs a
# Windows program (cmake/wine-run.sh and its Wine prefix).
set -euo pipefail

work=$1
linux_build=$2
windows_program=$3
shift 3
emulator=("$@")

# Wine turns the command line and the file names from UTF-8 only in a UTF-8 locale.
export LC_ALL=C.UTF-8

failures=0
problem() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/bin" "$work/corpus" "$work/results/linux" "$work/results/windows"
# The Linux program under the Windows program's name: the usage text shows the
# program's name, and so names the same one.
ln -s "$linux_build/ddm2it" "$work/bin/ddm2it.exe"
linux_program=$work/bin/ddm2it.exe
gensong=$linux_build/bench/ddm2it_gensong

# ---- The files both programs get ----------------------------------------------
corpus=$work/corpus
mkdir -p "$corpus/examples" "$corpus/out" "$corpus/unicode" "$corpus/damaged" "$corpus/folder"
"$linux_build/make_examples" "$corpus/examples" >/dev/null

# A few hundred generated songs: 8 kinds, 4 folders of each, 10 songs a folder
# sharing the folder's waves.wst, of 100 to 4000 events.
shapes=(song presorted reversed shuffled one_row tracks255 long_notes key_changes)
seed=1
for shape in "${shapes[@]}"; do
    for folder in 0 1 2 3; do
        dir=$corpus/gen/$shape-$folder
        mkdir -p "$dir"
        for song in 0 1 2 3 4 5 6 7 8 9; do
            events=$(((seed * 7919) % 3901 + 100))
            waves=/dev/null
            [ "$song" -eq 0 ] && waves=$dir/waves.wst
            "$gensong" --shape "$shape" "$events" "$dir/s$song.mus" "$waves" "$seed" >/dev/null
            seed=$((seed + 1))
        done
    done
done

# Damaged songs: cut short at several places, and one of nothing but noise.
for length in 0 3 17 100 1000; do
    head -c "$length" "$corpus/examples/demo.mus" >"$corpus/damaged/cut$length.mus"
done
head -c 5000 /dev/urandom >"$corpus/damaged/noise.mus"
cp "$corpus/examples/waves.wst" "$corpus/damaged/waves.wst"

# Names in Cyrillic, Greek, CJK and with an emoji.
unicode_names=("Пісня.mus" "Μουσική.mus" "音楽の曲.mus" "🎵 tune.mus" "mixed Ж Ω 曲 🎹.mus")
for name in "${unicode_names[@]}"; do
    cp "$corpus/examples/demo.mus" "$corpus/unicode/$name"
done
cp "$corpus/examples/waves.wst" "$corpus/unicode/waves.wst"
# And folders so named, with songs in them.
mkdir -p "$corpus/unicode/Ігри Ελλάδα/音楽 🎮"
cp "$corpus/examples/demo.mus" "$corpus/unicode/Ігри Ελλάδα/音楽 🎮/Мелодія.mus"
cp "$corpus/examples/waves.wst" "$corpus/unicode/Ігри Ελλάδα/音楽 🎮/waves.wst"

# A song whose module (about 100 MB, nearly all of it waves) is written a
# piece at a time, as it is made from the mapped waveset.
mkdir -p "$corpus/large"
"$gensong" --shape big_waves 100000 "$corpus/large/large.mus" "$corpus/large/waves.wst" 3 >/dev/null

# Songs and a waveset whose names are in capitals.
mkdir -p "$corpus/capitals/Game"
cp "$corpus/examples/demo.mus" "$corpus/capitals/Game/TUNE.MUS"
cp "$corpus/examples/demo.mus" "$corpus/capitals/Game/Other.Mus"
cp "$corpus/examples/waves.wst" "$corpus/capitals/Game/WAVES.WST"

printf 'Not a module, but notes kept by hand.\n' >"$corpus/notes.txt"

cp -a "$corpus" "$work/linux"
cp -a "$corpus" "$work/windows"

# ---- The cases ---------------------------------------------------------------
cases=()

# run NAME ARGUMENT...: runs both programs with the arguments in their trees.
run() {
    local name=$1
    shift
    cases+=("$name")
    local status=0
    (cd "$work/linux" && "$linux_program" "$@") \
        >"$work/results/linux/$name.out" 2>"$work/results/linux/$name.err" || status=$?
    echo "$status" >"$work/results/linux/$name.status"
    status=0
    (cd "$work/windows" && "${emulator[@]}" "$windows_program" "$@") \
        >"$work/results/windows/$name.out" 2>"$work/results/windows/$name.err" || status=$?
    echo "$status" >"$work/results/windows/$name.status"
}

examples=(-w examples/waves.wst examples/demo.mus)

run help -h
run version --version
run nothing
run invalid-option -x examples/demo.mus
run invalid-rows -r 0 examples/demo.mus
run third-name examples/demo.mus a.it b.it
run jobs-without-batch -j 2 examples/demo.mus

run convert "${examples[@]}" out/demo.it
run replace -r 32 "${examples[@]}" out/demo.it
run quiet -q "${examples[@]}" out/quiet.it
run large -w large/waves.wst large/large.mus out/large.it
run large-replace -r 100 -w large/waves.wst large/large.mus out/large.it
run derived-name -w examples/waves.wst examples/demo.mus
run listing -s "${examples[@]}"
run midi-and-waves -m out/demo.mid -e out/waves "${examples[@]}" out/side.it
run standard-output "${examples[@]}" -
run refuse-non-module "${examples[@]}" notes.txt
run refuse-input "${examples[@]}" examples/demo.mus
run refuse-midi-over-module -m out/demo.it "${examples[@]}" out/other.it
run missing-song -w examples/waves.wst examples/missing.mus out/missing.it
run missing-waveset -w examples/missing.wst examples/demo.mus out/missing.it
run song-is-folder -w examples/waves.wst folder out/folder.it
run waveset-is-folder -w folder examples/demo.mus out/folder.it
run output-is-folder "${examples[@]}" folder
run output-folder-missing "${examples[@]}" no/such/folder/demo.it
run song-through-file -w examples/waves.wst notes.txt/demo.mus out/through.it
run output-through-file "${examples[@]}" notes.txt/demo.it
# A name that Windows allows no file to have names none there either.
run missing-song-windows-name -w examples/waves.wst 'examples/what?*.mus' out/missing.it
for damaged in $(cd "$work/linux" && printf '%s\n' damaged/*.mus); do
    run "damaged-$(basename "$damaged" .mus)" -w damaged/waves.wst "$damaged" "out/$(basename "$damaged" .mus).it"
done

mapfile -t generated < <(cd "$work/linux" && printf '%s\n' gen/*/*.mus)
# One song of each folder alone, with its per-track lines and its listing.
for dir in $(cd "$work/linux" && printf '%s\n' gen/*); do
    name=${dir#gen/}
    run "single-$name" -w "$dir/waves.wst" "$dir/s3.mus" "out/$name.it"
    run "listing-$name" -s -w "$dir/waves.wst" "$dir/s5.mus"
done
# Every song, in batches on several threads.
run batch -b -j 4 "${generated[@]}"
run batch-again-skipping -b -n -j 3 "${generated[@]}"
# Every module replaced by one of 64-row patterns, eight at a time.
run batch-rows -b -q -r 64 -j 8 "${generated[@]}"
run batch-directory -b -d out/rows32 -r 32 -j 3 "${generated[@]:40:10}"
run batch-midi -b -m out/midi -d out/midi-modules -j 2 "${generated[@]:200:10}"
run batch-listing -b -s "${generated[@]:40:20}"
run batch-clash -b -d out/clash gen/song-0/s1.mus gen/song-1/s1.mus

# Directories as songs: every song below them, in path order. The paths the
# program makes of a directory's continue with the separator it is typed
# with, and with the system's own (\ on Windows) when it holds none: typed
# with "/", they read the same on both systems.
run tree -b -j 4 -d out/tree gen/
run tree-midi -b -q -m out/tree-midi -d out/tree-modules gen/song-2
run tree-capitals -b capitals/ unicode/
run tree-without-songs -b folder capitals/

run unicode-batch -b -j 2 "${unicode_names[@]/#/unicode/}"
run unicode-single -w unicode/waves.wst "unicode/${unicode_names[1]}" "out/${unicode_names[2]%.mus}.it"
run unicode-listing -s -w unicode/waves.wst "unicode/${unicode_names[3]}"
run unicode-folders -b -j 2 -d "out/Модулі μουσική 曲" -m "out/MIDI 🎼" unicode/
run unicode-export -w unicode/waves.wst -e "out/Хвилі 波" "unicode/${unicode_names[4]}" "out/Хвилі.it"
run unicode-midi -w unicode/waves.wst -m "out/${unicode_names[0]%.mus}.mid" "unicode/${unicode_names[0]}" -

# ---- Compared ------------------------------------------------------------------
for name in "${cases[@]}"; do
    for stream in out err status; do
        if ! cmp -s "$work/results/linux/$name.$stream" "$work/results/windows/$name.$stream"; then
            problem "case $name: standard ${stream/out/output} differs"
            diff <(head -c 4000 "$work/results/linux/$name.$stream") \
                <(head -c 4000 "$work/results/windows/$name.$stream") | head -20 >&2 || true
        fi
    done
done
if ! diff -r "$work/linux" "$work/windows" >"$work/tree.diff" 2>&1; then
    problem "the files written differ:"
    head -40 "$work/tree.diff" >&2
fi

# The cases did what they were meant to (so that both failing alike passes nothing).
expect_status() {
    local name=$1 wanted=$2
    local got
    got=$(cat "$work/results/linux/$name.status")
    [ "$got" = "$wanted" ] || problem "case $name: status $got, expected $wanted"
}
expect_status convert 0
expect_status replace 0
expect_status large-replace 0
expect_status batch 0
expect_status batch-rows 0
expect_status batch-directory 0
expect_status batch-midi 0
expect_status batch-clash 255
expect_status tree 0
expect_status tree-midi 0
expect_status tree-capitals 0
expect_status tree-without-songs 1
expect_status standard-output 0
expect_status refuse-non-module 3
expect_status refuse-input 3
expect_status missing-song 1
expect_status missing-waveset 11
expect_status missing-song-windows-name 1
expect_status damaged-cut17 1
expect_status output-is-folder 3
expect_status unicode-batch 0
expect_status unicode-folders 0
expect_status unicode-export 0
expect_status help 0
expect_status nothing 255
grep -q "No such file or directory" "$work/results/windows/missing-song.out" ||
    problem "missing-song does not name the system's error"
grep -q "Is a directory" "$work/results/windows/output-is-folder.out" ||
    problem "output-is-folder does not name the system's error"
grep -q "Not a directory" "$work/results/windows/output-through-file.out" ||
    problem "output-through-file does not name the system's error"
grep -qx "Not a module, but notes kept by hand." "$work/windows/notes.txt" || problem "notes.txt was changed"
for name in "${unicode_names[@]}"; do
    [ -s "$work/windows/unicode/${name%.mus}.it" ] || problem "no module named ${name%.mus}.it"
done
[ -s "$work/windows/out/${unicode_names[2]%.mus}.it" ] || problem "no module named ${unicode_names[2]%.mus}.it"
modules=$(find "$work/windows/gen" -name '*.it' | wc -l)
[ "$modules" -ge 300 ] || problem "the batch wrote $modules modules"
tree_modules=$(find "$work/windows/out/tree" -name '*.it' | wc -l)
[ "$tree_modules" -eq "$modules" ] || problem "the tree's batch wrote $tree_modules modules of $modules"
[ -s "$work/windows/capitals/Game/TUNE.it" ] || problem "no module beside TUNE.MUS"
[ -s "$work/windows/out/Модулі μουσική 曲/Ігри Ελλάδα/音楽 🎮/Мелодія.it" ] || problem "no module in the Unicode folders"
[ -s "$work/windows/out/Хвилі 波/waves.sf2" ] || problem "no SoundFont bank in the Unicode folder"
[ "$(stat -c %s "$work/windows/out/large.it")" -gt 100000000 ] || problem "the large module is not that large"

# The module on standard output is the module file, every byte as it is: with
# the line feeds it holds, none turned into CR LF.
windows_out=$work/results/windows/standard-output.out
cmp -s "$windows_out" "$work/windows/out/quiet.it" || problem "the module on standard output is not the module file"
[ "$(tr -dc '\n' <"$windows_out" | wc -c)" -gt 0 ] || problem "the module holds no line feed to check"

# Windows' own spellings: backslashes, and the device NUL written in place.
status=0
(cd "$work/windows" && "${emulator[@]}" "$windows_program" -q -w 'examples\waves.wst' 'examples\demo.mus' 'out\back.it') ||
    status=$?
[ "$status" -eq 0 ] && cmp -s "$work/windows/out/back.it" "$work/windows/out/quiet.it" ||
    problem "a path with backslashes: status $status, or another module"
status=0
(cd "$work/windows" && "${emulator[@]}" "$windows_program" -q "${examples[@]}" NUL) || status=$?
[ "$status" -eq 0 ] || problem "writing to NUL: status $status"
[ -z "$(find "$work/windows" -iname 'nul*')" ] || problem "writing to NUL made a file"

# In a console the names show as they are: Wine makes a console of a
# terminal, which script(1) gives the run. (Wine's console shows characters
# beyond the Basic Multilingual Plane, the emoji, as replacement characters
# whatever the program writes: those names are left out here.)
console_log=$work/console.log
console_command=$(printf '%q ' "${emulator[@]}" "$windows_program" -b -r 48 -w unicode/waves.wst unicode/"${unicode_names[0]}" unicode/"${unicode_names[2]}")
(cd "$work/windows" && script -qec "$console_command" /dev/null) </dev/null >"$console_log" 2>&1 || true
shown=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$console_log")
for name in "${unicode_names[0]%.mus}" "${unicode_names[2]%.mus}"; do
    grep -qF "$name" <<<"$shown" || problem "the console does not show $name"
done
! grep -q $'\xEF\xBF\xBD' <<<"$shown" || problem "the console shows replacement characters"

# ---- A run stopped while it writes leaves nothing ---------------------------------
# A song whose module (about 100 MB) takes a while to write; the run is
# stopped as soon as its temporary file appears.
stopped=$work/stopped
mkdir -p "$stopped"
"$gensong" --shape big_waves 2000000 "$stopped/big.mus" "$stopped/waves.wst" 7 >/dev/null
for signal in INT TERM KILL; do
    rm -f "$stopped/big.it"
    (cd "$stopped" && exec "${emulator[@]}" "$windows_program" -q big.mus big.it) &
    pid=$!
    caught=no
    for _ in $(seq 1 3000); do
        if compgen -G "$stopped/.ddm2it-*" >/dev/null; then
            kill -"$signal" "$pid"
            caught=yes
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.005
    done
    wait "$pid" 2>/dev/null || true
    [ "$caught" = yes ] || problem "SIG$signal: the run ended before its temporary file was seen"
    # Wine's server closes the killed process's files a moment later: a
    # second on an idle machine, longer on a busy one.
    for _ in $(seq 1 100); do
        leftover=$(find "$stopped" -name '.ddm2it-*' -o -name 'big.it' | head -5)
        [ -n "$leftover" ] || break
        sleep 0.1
    done
    [ -z "$leftover" ] || problem "SIG$signal left $leftover"
done
rm -rf "$stopped"

echo "${#cases[@]} cases compared, $modules modules of generated songs"
if [ "$failures" -ne 0 ]; then
    echo "$failures differences or failures; the trees and results are in $work" >&2
    exit 1
fi
# Several hundred megabytes: kept only when something differs.
rm -rf "$work"
