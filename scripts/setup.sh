#!/usr/bin/env bash
# Installs whatever the build needs and is missing (Debian 12), then configures and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

# libarchive-dev: the builder reads compressed files and archives; clang, libclang-rt-dev: the sanitizer and
# fuzz build (scripts/sanitize.sh, scripts/fuzz.sh).
packages=(g++ cmake make qt6-base-dev fonts-dejavu-core libarchive-dev clang libclang-rt-dev)
packages+=("$@")
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"
