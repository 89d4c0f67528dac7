#!/usr/bin/env bash
# Prints the Debian packages of scripts/packages.txt, one a line: those that the
# build and the tests need, or with --ci also those only CI needs.
set -euo pipefail
list="$(dirname "$0")/packages.txt"
all=0
[ "${1:-}" = --ci ] && all=1
while IFS= read -r line; do
    if [[ "$line" =~ ^#[[:space:]]*ci\ only ]]; then
        ((all)) || break
        continue
    fi
    line=${line%%#*}
    line=${line//[[:space:]]/}
    [ -n "$line" ] && echo "$line"
done <"$list"
