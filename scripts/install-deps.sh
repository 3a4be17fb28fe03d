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
    install=(apt-get install -y --no-install-recommends "${missing[@]}")
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "install-deps.sh: missing Debian packages: ${missing[*]}" >&2
            echo "install-deps.sh: installing them needs root, and sudo is not installed; as root, run" >&2
            echo "    apt-get update && ${install[*]}" >&2
            echo "install-deps.sh: then run the same command again" >&2
            exit 1
        fi
        as_root=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update
    "${as_root[@]}" "${install[@]}"
fi
