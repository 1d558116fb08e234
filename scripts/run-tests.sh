#!/usr/bin/env bash
# Installs what building and testing need, builds everything and runs every
# test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
./scripts/build.sh -DQRW5_BUILD_TESTS=ON "$@"
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j2
