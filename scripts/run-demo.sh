#!/usr/bin/env bash
# Installs what building and running the wizard need (not the test tools),
# builds, packs the bundled demo templates into a kit next to the built wizard
# and starts the wizard on it. Arguments go to the wizard (for example -Lde,
# or -S for a silent install).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh build
./scripts/build.sh -DQRW5_BUILD_TESTS=OFF
BUILD_DIR=${BUILD_DIR:-build}
"$BUILD_DIR"/kitpack create "$BUILD_DIR"/qrw5.efd demo/templates \
  --lang en,"Demo Templates","Example Vendor",'docs\readme-en.txt' \
  --lang de,"Demo-Vorlagen","Beispielanbieter",'docs\readme-de.txt' \
  --lang ru,"Демонстрационные шаблоны","Пример поставщика",'docs\readme-ru.txt'
if [ -z "${DISPLAY:-}" ]; then
  # -S installs without any window and -n only plans; the wizard itself
  # needs a display.
  for arg in "$@"; do
    case "$arg" in -S|-s|/S|/s|-n|--dry-run) exec "$BUILD_DIR"/qrw5-setup "$@" ;; esac
  done
  echo "No display: run the wizard on an X display, e.g. xvfb-run -a $BUILD_DIR/qrw5-setup,"
  echo "or install without windows: ./scripts/run-demo.sh -S"
  exit 0
fi
exec "$BUILD_DIR"/qrw5-setup "$@"
