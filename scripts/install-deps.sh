#!/usr/bin/env bash
# Installs what building the application and the builder needs, and the PACKAGEs given, where missing (Debian 12).
# Usage: scripts/install-deps.sh [PACKAGE...]
set -euo pipefail

# libarchive-dev: the builder reads compressed files and archives; zlib1g-dev: it decodes gzip itself, to check its
# trailer; fonts-dejavu-core: the window's text renders on minimal installs too.
packages=(g++ cmake make qt6-base-dev fonts-dejavu-core libarchive-dev zlib1g-dev "$@")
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
