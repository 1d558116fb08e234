#!/usr/bin/env bash
# Installs the Debian packages that one use of the tree needs, and only those
# that are missing. Uses sudo when not run as root.
#
#   install-deps.sh build   building the programs, their manual pages and the
#                           .deb, and running the wizard (the demo command)
#   install-deps.sh test    all of that, and what the tests need besides
#                           (the default)
#
# The two sets are kept apart so that trying the wizard does not bring in a
# second compiler, an X server, Ansible or FUSE.
set -euo pipefail

set_name=${1:-test}

build_packages=(
  build-essential cmake pkg-config
  libgtk2.0-dev zlib1g-dev uthash-dev nlohmann-json3-dev
  python3 dpkg-dev
)

test_packages=(
  libgtest-dev googletest
  clang libclang-rt-dev
  xvfb xauth xdotool x11-utils imagemagick
  locales fonts-dejavu-core ansible-core
  python3-fusepy fuse3 e2fsprogs mount python3-jsonschema
  libgail-common libatk-adaptor at-spi2-core python3-pyatspi dbus
)

case "$set_name" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [build|test]" >&2
    exit 2
    ;;
esac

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
