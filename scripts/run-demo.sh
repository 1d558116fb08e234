#!/usr/bin/env bash
# Installs what is missing, builds, packs the bundled demo templates into a kit
# and shows what the kit holds.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
"$BUILD_DIR"/kitpack create "$BUILD_DIR"/qrw5.efd demo/templates \
  --lang en,"Demo Templates","Example Vendor",docs\\readme-en.txt
"$BUILD_DIR"/kitpack list "$BUILD_DIR"/qrw5.efd
