#!/usr/bin/env bash
# Runs the command lines of README.md, read from the README itself, so that an
# edit that breaks one fails this test.
#
#   readme_commands_test.sh PROGRAM SOURCE_DIR CMAKE SCRATCH_DIR
#
# The convention: every fenced block tagged ```sh in README.md holds commands
# that run here, and is run; anything else (a usage synopsis, what a command
# prints, commands that need a sound device, another system or minutes of
# building) is tagged ```text. Each line of a ```sh block is one command (a
# line ending in "\" goes on on the next), run on its own with bash -o
# pipefail, so that it fails when any command of it fails, pipes and "&&"
# included. The blocks run in the README's order in one scratch directory that
# holds
#
#   - ddm2it on PATH, and build/release/ddm2it: the program just built;
#   - examples/demo.mus and examples/waves.wst: copies of the bundled example;
#   - games/one/ (tune.mus, old.mus) and games/two/ (intro.mus, theme.mus),
#     each with its waves.wst: a collection as batch mode expects it;
#   - openmpt123 on PATH: the real player, which also fails when it reports
#     an error (it loads nothing and still exits with 0);
#   - cmake on PATH and scripts/test.sh, which check instead of building (this
#     test runs inside such a build): cmake that the preset it is given with
#     --workflow, --build or alone exists in the source tree, scripts/test.sh
#     that the real one is there to run.
set -uo pipefail
program=$1
source_dir=$2
real_cmake=$3
scratch=$4
readme=$source_dir/README.md

real_openmpt123=$(command -v openmpt123) || {
    echo "missing openmpt123 (Debian package openmpt123, in scripts/packages.txt)" >&2
    exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch/bin" "$scratch/build/release" "$scratch/scripts" "$scratch/examples" \
    "$scratch/games/one" "$scratch/games/two"
ln -s "$program" "$scratch/bin/ddm2it"
ln -s "$program" "$scratch/build/release/ddm2it"
cp "$source_dir/examples/demo.mus" "$source_dir/examples/waves.wst" "$scratch/examples/"
for song in one/tune.mus one/old.mus two/intro.mus two/theme.mus; do
    cp "$source_dir/examples/demo.mus" "$scratch/games/$song"
done
cp "$source_dir/examples/waves.wst" "$scratch/games/one/"
cp "$source_dir/examples/waves.wst" "$scratch/games/two/"

cat >"$scratch/bin/openmpt123" <<WRAPPER
#!/usr/bin/env bash
# openmpt123 exits with 0 even when it could not load or play a file.
output=\$("$real_openmpt123" "\$@" 2>&1)
status=\$?
printf '%s\n' "\$output"
((status == 0)) || exit \$status
! grep -qi error <<<"\$output"
WRAPPER

cat >"$scratch/bin/cmake" <<WRAPPER
#!/usr/bin/env bash
# Checks that the preset of a build command exists instead of building.
case "\$#:\$1:\$2" in
    3:--workflow:--preset) kind=workflow ;;
    3:--build:--preset) kind=build ;;
    2:--preset:*) kind=configure ;;
    *) echo "cmake \$*: not a command the README test checks" >&2; exit 1 ;;
esac
preset=\${!#}
cd "$source_dir" && "$real_cmake" --list-presets="\$kind" | grep -qF "  \"\$preset\"" ||
    { echo "no \$kind preset \$preset in $source_dir/CMakePresets.json" >&2; exit 1; }
WRAPPER

cat >"$scratch/scripts/test.sh" <<WRAPPER
#!/usr/bin/env bash
test -x "$source_dir/scripts/test.sh"
WRAPPER
chmod +x "$scratch/bin/openmpt123" "$scratch/bin/cmake" "$scratch/scripts/test.sh"

# The commands of the ```sh blocks, each as "LINE<tab>COMMAND", LINE being
# where it begins in the README.
commands=$(awk '
    /^```/ {
        if (inside) { inside = 0; next }
        if ($0 == "```sh") { inside = 1 }
        next
    }
    inside {
        if (pending == "") start = NR
        line = $0
        if (line ~ /\\$/) { pending = pending substr(line, 1, length(line) - 1); next }
        line = pending line
        pending = ""
        if (line ~ /^[[:space:]]*(#|$)/) next
        print start "\t" line
    }' "$readme")

if [ -z "$commands" ]; then
    echo "FAIL: README.md has no \`\`\`sh block" >&2
    exit 1
fi

failures=0
count=0
while IFS=$'\t' read -r line command; do
    count=$((count + 1))
    output=$(cd "$scratch" && PATH="$scratch/bin:$PATH" timeout 60 bash -o pipefail -c "$command" 2>&1 </dev/null)
    status=$?
    if ((status != 0)); then
        failures=$((failures + 1))
        echo "FAIL: README.md line $line, status $status: $command"
        printf '%s\n' "$output" | tail -n 20 | sed 's/^/    /'
    else
        echo "ok: README.md line $line: $command"
    fi
done <<<"$commands"

echo "$count commands, $failures failed"
((failures == 0))
