#!/usr/bin/env bash
# Builds Quillmere (Release) and starts it. Installs what it needs on a fresh
# Debian machine first. Arguments go to the app (e.g. --idiom phone).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"

build="${QUILLMERE_BUILD_DIR:-$root/build-release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target quillmere

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "Quillmere needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "To look at a screen without one: $build/quillmere --screenshot FILE.png [--idiom phone|pad] [--size WxH]" >&2
  exit 1
fi
exec "$build/quillmere" "$@"
