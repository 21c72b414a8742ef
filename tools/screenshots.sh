#!/usr/bin/env bash
# Pictures of the desktop program: runs it under Xvfb on a fixture image through its pages and
# progress windows and saves one PNG each into FOLDER (default build/screenshots), plus a
# picture of the whole virtual screen. Run after tools/setup.sh; KORVALIN_BUILD_DIR names another
# build folder than ./build.
#   tools/screenshots.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KORVALIN_BUILD_DIR:-build}
out=$(realpath -m "${1:-$build/screenshots}")
cmake --build "$build" --target gui_screenshots >/dev/null
rm -rf "$out" && mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x800x24" sh -c "
  QT_QPA_PLATFORM=xcb '$build/tests/gui_screenshots' '$out' &
  driver=\$!
  sleep 2
  import -window root '$out/0-whole-screen.png' 2>/dev/null || true
  wait \$driver"
ls "$out"
