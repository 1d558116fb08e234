#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need, and
# only those that are missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtk2.0-dev zlib1g-dev libssl-dev uthash-dev nlohmann-json3-dev
  libgtest-dev googletest
  clang libclang-rt-dev
  xvfb xauth xdotool x11-utils imagemagick
  locales fonts-dejavu-core python3 ansible-core
  python3-fusepy fuse3 e2fsprogs mount python3-jsonschema
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
