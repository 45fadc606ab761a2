#!/usr/bin/env bash
# Renders a picture of each page of the window as the Windows build draws it into
# docs/windows/: tessaro-screenshots.exe from the Windows build (scripts/build-windows) under
# Wine, with Qt's "windows" platform and style, on a virtual X display, in a fresh Wine prefix.
# Usage: docs/screenshots-windows.sh [Windows build folder]   (default: build-windows)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build-windows}" && pwd)"
cmake --build "$build" -j2 --target tessaro-screenshots
wine=$(command -v wine64 || command -v wine)
prefix=$(mktemp -d /tmp/tessaro-shots.XXXXXX)
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
mkdir -p "$here/windows"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    "$1" wineboot --init >/dev/null 2>&1
    "$1" "$2" "$3"' sh "$wine" "$build/bin/tessaro-screenshots.exe" "Z:${here//\//\\}\\windows"
ls -l "$here"/windows/page-*.png
