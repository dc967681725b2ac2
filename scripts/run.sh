#!/usr/bin/env bash
# Builds Quillmere (Release) and starts it. Installs what it needs on a fresh
# Debian machine first. Arguments go to the app (e.g. --idiom phone).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"

build="${QUILLMERE_BUILD_DIR:-$root/build-release}"
# A tree that is already configured (QUILLMERE_BUILD_DIR may name the test
# build) keeps its own build type: configuring it anew as Release would
# rebuild everything in it.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target quillmere
app="$build/Quillmere/quillmere"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "Quillmere needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "To look at a screen without one: $app --screenshot FILE.png [--idiom phone|pad] [--size WxH]" >&2
  exit 1
fi
exec "$app" "$@"
