#!/usr/bin/env bash
# Renders a picture of each page of the window into docs/, on a virtual X display.
# Usage: docs/screenshots.sh [build folder]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
cmake --build "$build" -j2 --target tessaro-screenshots
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" \
    "$build/tests/app/tessaro-screenshots" "$here"
ls -l "$here"/page-*.png
