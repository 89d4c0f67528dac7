#!/usr/bin/env bash
# Builds the program and runs every test (unit and integration). When packages
# that the build or the tests need (scripts/packages.txt) are missing, installs
# them (as root) or says which to install.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t packages < <(scripts/packages.sh)
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
    if [ "$(id -u)" -eq 0 ]; then
        export DEBIAN_FRONTEND=noninteractive
        # apt-get.sh waits for another program that holds the package manager's lock.
        scripts/apt-get.sh update
        scripts/apt-get.sh install -y --no-install-recommends "${missing[@]}"
    else
        echo "missing packages: ${missing[*]}; install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
fi

cmake --workflow --preset debug
