#!/usr/bin/env bash
# Runs apt-get with its arguments, waiting for another program (an unattended
# upgrade, another build's install) that holds the package manager's lock
# instead of failing at once. apt-get waits for dpkg's locks itself, up to
# DPkg::Lock::Timeout; the lock of the package lists (apt-get update) it does
# not wait for, so a run that fails on a lock is tried again, for as long.
set -uo pipefail
wait_seconds=900
retry_seconds=${APT_GET_RETRY_SECONDS:-10}  # a test makes it shorter
deadline=$((SECONDS + wait_seconds))
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
while :; do
    # Standard error goes through a file, read whole once apt-get has ended:
    # a pipe to tee could still be writing when it is searched.
    apt-get -o DPkg::Lock::Timeout="$wait_seconds" "$@" 2>"$errors"
    status=$?
    cat "$errors" >&2
    ((status == 0)) && exit 0
    if ! grep -qE 'Could not get lock|Unable to (acquire|lock)' "$errors" || ((SECONDS >= deadline)); then
        exit "$status"
    fi
    echo "apt-get: the package manager's lock is held; trying again in $retry_seconds s" >&2
    sleep "$retry_seconds"
done
