# What the tests that run the Windows program on Wine's C: drive share
# (sourced by habits.sh and archive_check.sh): the emulator, a work folder of
# the test's own on the C: drive of its Wine prefix, and the count of
# failures.
#
#   on_drive_c NAME EMULATOR...   sets emulator, work (the folder's Linux
#                                 path, made empty) and windows_work (C:\NAME)
#   problem TEXT...               reports a failure and counts it
#   finish TEXT                   exits 1 after failures, leaving the work
#                                 folder; else removes it and prints TEXT

# Wine turns the command line and the file names from UTF-8 only in a UTF-8 locale.
export LC_ALL=C.UTF-8

failures=0
problem() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

on_drive_c() {
    local name=$1
    shift
    emulator=("$@")
    # The emulator's first argument is the Wine prefix; its first run makes it.
    "${emulator[@]}" cmd /c ver >/dev/null 2>&1 || true
    work=${emulator[1]}/drive_c/$name
    windows_work="C:\\$name"
    rm -rf "$work"
    mkdir -p "$work"
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failures; the files are in $work" >&2
        exit 1
    fi
    rm -rf "$work"
    echo "$1"
}
