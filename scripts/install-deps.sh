#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Quillmere needs.
# Idempotent: packages already present are skipped, and apt-get update runs only
# when something is missing.
set -euo pipefail

packages=(
  # toolchain (git unpacks llama.cpp's source bundle, scripts/llama-cpp-source.sh)
  cmake ninja-build g++ pkg-config clang-format git
  # a faster linker than ld.bfd (CMakeLists.txt picks it when present)
  lld
  # Qt 6 and friends
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-svg-dev
  qt6-multimedia-dev qt6-webengine-dev qt6-image-formats-plugins
  qtkeychain-qt6-dev
  # Qt's own Chinese texts (standard buttons, file dialogs): qtbase_zh_CN.qm
  qt6-translations-l10n
  # the on-device model's prompt products (llama.cpp's BLAS backend)
  libopenblas-pthread-dev
  # storage, images
  libsqlite3-dev libheif-dev
  # the camera at run time: the V4L2 source of Qt Multimedia's GStreamer backend
  gstreamer1.0-plugins-good
  # Chinese text, and emoji in colour (the app and the PDFs; the PDF tests read them back)
  fonts-noto-cjk fonts-noto-color-emoji
  # Secret Service for the Keychain (tests start their own session)
  gnome-keyring dbus dbus-x11 libsecret-tools
  # the whole-journal PDF joins its parts with qpdf
  qpdf
  # tools the tests use (poppler-utils: the PDF tests read pages, text and images;
  # numpy: the GGUF writer of the llama.cpp conformance tests and of the
  # side-by-side benchmark)
  python3 python3-numpy poppler-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js (with npm) fetches llama.cpp's pinned source for the build and runs
# the reference tokenizer in the tests; a machine may already carry a newer
# build than Debian's, which then stays.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
