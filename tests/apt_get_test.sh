#!/usr/bin/env bash
# scripts/apt-get.sh against a stand-in apt-get on PATH: the lock option is
# passed on, a run that fails on a held lock is tried again until it works,
# and any other failure ends it at once with apt-get's status.
set -euo pipefail
script=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
cat >"$scratch/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$SCRATCH/calls"
calls=$(wc -l <"$SCRATCH/calls")
if ((calls <= ${LOCKED_CALLS:-0})); then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
    exit 100
fi
if [ -n "${OTHER_FAILURE:-}" ]; then
    echo "E: Unable to locate package nothing" >&2
    exit 100
fi
FAKE
chmod +x "$scratch/bin/apt-get"
export SCRATCH=$scratch PATH="$scratch/bin:$PATH" APT_GET_RETRY_SECONDS=0

fail() { echo "FAIL: $*" >&2; exit 1; }

LOCKED_CALLS=2 "$script" update 2>"$scratch/errors" || fail "a held lock ends the run"
[ "$(wc -l <"$scratch/calls")" -eq 3 ] || fail "not tried again until the lock was free: $(cat "$scratch/calls")"
[ "$(tail -1 "$scratch/calls")" = "-o DPkg::Lock::Timeout=900 update" ] || fail "arguments: $(tail -1 "$scratch/calls")"
grep -q "lock is held; trying again" "$scratch/errors" || fail "no word of the wait"

rm "$scratch/calls"
status=0
OTHER_FAILURE=1 "$script" install -y nothing 2>/dev/null || status=$?
[ "$status" -eq 100 ] || fail "another failure gave status $status"
[ "$(wc -l <"$scratch/calls")" -eq 1 ] || fail "another failure was tried again"
echo "apt-get.sh waits for the lock"
