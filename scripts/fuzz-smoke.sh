#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, clang), replays every saved
# regression input, then runs each target for a bounded time, all targets at
# once. Fails on any finding: a crash, a sanitizer report, a timeout or running
# out of memory.
#
#   scripts/fuzz-smoke.sh                 # about 60 s per target
#   FUZZ_SECONDS=600 scripts/fuzz-smoke.sh
#   scripts/fuzz-smoke.sh fuzz_song       # only the named targets
#
# Inputs that libFuzzer finds new coverage with are kept in
# build/fuzz/corpus-work/<target> (not committed; later runs start from them);
# a finding is written to build/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
rss_limit_mb=${FUZZ_RSS_LIMIT_MB:-2048}
input_timeout=${FUZZ_INPUT_TIMEOUT:-10}
max_len=${FUZZ_MAX_LEN:-8192}
# No single allocation may come near this: the inputs are a few KiB.
malloc_limit_mb=${FUZZ_MALLOC_LIMIT_MB:-64}
targets=("$@")
((${#targets[@]})) || targets=(fuzz_waveset fuzz_song fuzz_pipeline fuzz_library)

# The seeds of a target: its own corpus, or the pipeline's for the library's
# target, whose inputs are the same.
seeds_of() {
    if [ "$1" = fuzz_library ]; then echo fuzz/corpus/fuzz_pipeline; else echo "fuzz/corpus/$1"; fi
}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
status=0

# Every saved finding must stay fixed.
for target in "${targets[@]}"; do
    regressions=fuzz/regressions/$target
    mapfile -t cases < <(find "$regressions" -type f ! -name '*.txt' ! -name 'README*' 2>/dev/null | sort)
    ((${#cases[@]})) || continue
    echo "== $target: replaying ${#cases[@]} regression inputs"
    if ! "$build/fuzz/$target" -rss_limit_mb="$rss_limit_mb" -timeout="$input_timeout" "${cases[@]}" \
        >"$build/$target-regressions.log" 2>&1; then
        echo "FAIL: $target regressed; see $build/$target-regressions.log" >&2
        tail -n 40 "$build/$target-regressions.log" >&2
        status=1
    fi
done

# Fuzz all targets in parallel.
declare -A pids
for target in "${targets[@]}"; do
    work=$build/corpus-work/$target
    findings=$build/findings/$target
    mkdir -p "$work" "$findings"
    seeds=("$(seeds_of "$target")")
    [ -d "fuzz/regressions/$target" ] && seeds+=("fuzz/regressions/$target")
    echo "== $target: fuzzing for ${seconds} s"
    "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb="$rss_limit_mb" \
        -timeout="$input_timeout" -malloc_limit_mb="$malloc_limit_mb" -max_len="$max_len" -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "${seeds[@]}" >"$build/$target.log" 2>&1 &
    pids[$target]=$!
done

for target in "${targets[@]}"; do
    if wait "${pids[$target]}"; then
        summary=$(grep -E '^#[0-9]+.*DONE' "$build/$target.log" | tail -n 1 || true)
        echo "ok: $target ${summary}"
    else
        echo "FAIL: $target found a problem; input in $build/findings/$target/, log $build/$target.log" >&2
        grep -E 'ERROR|SUMMARY|Test unit written' "$build/$target.log" >&2 || tail -n 40 "$build/$target.log" >&2
        status=1
    fi
done
exit $status
