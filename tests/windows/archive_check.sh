#!/usr/bin/env bash
# The release archive as a user gets it: made by CPack, unpacked on Wine's C:
# drive, holding what README.txt says it holds, its texts with Windows' line
# ends, README.txt's first command run there in cmd.exe, and the README's
# example program built there against the archive's header and import library
# with README.txt's command, run with the archive's DLL: it makes the module
# that first command made.
#
#   archive_check.sh BUILD CPACK VERSION README CC EMULATOR...
#
# BUILD is the Windows build's folder (with its CPackConfig.cmake); CPACK
# CMake's cpack; README the repository's README.md; CC MinGW-w64's C
# compiler; EMULATOR the command that runs a Windows program
# (cmake/wine-run.sh and its Wine prefix).
set -euo pipefail

build=$1
cpack=$2
version=$3
readme=$4
cc=$5
shift 5
source "$(dirname "$0")/on_drive_c.sh"
on_drive_c ddm2it-archive "$@"
mkdir -p "$work/made" "$work/unpacked"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/made" >/dev/null
name=ddm2it-$version-windows-x64
archive=$work/made/$name.zip
[ -f "$archive" ] || { echo "FAIL: cpack made no $name.zip" >&2; exit 1; }
(cd "$work/unpacked" && cmake -E tar xf "$archive")
folder=$work/unpacked/$name

listed=$(cd "$folder" && find . -type f | sed 's|^\./||' | sort)
expected=$(printf '%s\n' LICENSE.txt README.txt ddm2it.dll ddm2it.exe examples/demo.mus examples/waves.wst \
    include/ddm2it/ddm2it.h lib/libddm2it.dll.a | sort)
[ "$listed" = "$expected" ] || { problem "the archive holds:"; echo "$listed" >&2; }

# Windows' line ends on every line, and nothing of the repository's README.
for text in README.txt LICENSE.txt; do
    lines=$(wc -l <"$folder/$text")
    crlf=$(grep -c $'\r$' "$folder/$text" || true)
    [ "$lines" -gt 0 ] && [ "$lines" -eq "$crlf" ] || problem "$text: $crlf of $lines lines end with CR LF"
done
head -1 "$folder/README.txt" | grep -qx "ddm2it $version for Windows"$'\r' || problem "README.txt does not open with its title"
! grep -q '```' "$folder/README.txt" || problem "README.txt holds Markdown"

# Its first command, typed in cmd.exe in the unpacked folder.
first=$(grep -m1 '^  ddm2it ' "$folder/README.txt" | tr -d '\r' | sed 's/^ *//')
[ -n "$first" ] || problem "README.txt holds no command"
read -ra words <<<"$first"
module=${words[-1]}
status=0
shown=$(cd "$folder" && "${emulator[@]}" cmd /c "${words[@]}" 2>&1) || status=$?
[ "$status" -eq 0 ] || problem "README.txt's first command ($first): status $status: $shown"
[ "$(head -c 4 "$folder/$module" 2>/dev/null)" = IMPM ] || problem "README.txt's first command wrote no module $module"

# A program of the user's own on the DLL, built as README.txt says (its gcc
# being MinGW-w64's), converts the example as that first command did.
build_line=$(grep -m1 '^  gcc ' "$folder/README.txt" | tr -d '\r' | sed 's/^ *gcc //')
[ -n "$build_line" ] || problem "README.txt holds no command that builds a program on the DLL"
read -ra build_words <<<"$build_line"
awk '/^```c$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$readme" >"$folder/convert.c"
if (cd "$folder" && "$cc" "${build_words[@]}"); then
    shown=$(cd "$folder" && "${emulator[@]}" convert.exe examples\\demo.mus examples\\waves.wst 2>&1) ||
        problem "convert.exe on the DLL: $shown"
    cmp -s "$folder/out.it" "$folder/$module" || problem "convert.exe on the DLL makes another module than $first"
else
    problem "README.txt's command does not build convert.c: gcc $build_line"
fi

finish "$name.zip: its files, its texts, README.txt's first command ($first) and a program on its DLL"
