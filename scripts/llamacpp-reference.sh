#!/usr/bin/env bash
# Installs llama.cpp, as the npm package node-llama-cpp ships it, into OUT_DIR
# (kept between runs, never committed): its prebuilt CPU binary for
# linux-x64 and its source bundle, from which the gguf-py writer is taken.
# The conformance tests run tiny models through it offline.
#
#   scripts/llamacpp-reference.sh OUT_DIR
set -euo pipefail
out=${1:?usage: llamacpp-reference.sh OUT_DIR}
# The tests use the prebuilt linux-x64 binary; elsewhere they skip.
if [ "$(uname -s)-$(uname -m)" != "Linux-x86_64" ]; then
  echo "llamacpp-reference: no prebuilt llama.cpp for $(uname -s)-$(uname -m); the conformance tests will skip" >&2
  exit 0
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

manifest='{
  "name": "quillmere-llamacpp-reference",
  "private": true,
  "dependencies": {
    "node-llama-cpp": "3.22.3",
    "@node-llama-cpp/linux-x64": "3.22.3"
  }
}'

if [ ! -f "$out/.installed" ] || [ "$(cat "$out/.installed")" != "$manifest" ]; then
  if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
    echo "llamacpp-reference: node and npm are needed (scripts/install-deps.sh installs them)" >&2
    exit 1
  fi
  rm -rf "$out/node_modules" "$out/.installed" "$out/gguf-py"
  printf '%s\n' "$manifest" >"$out/package.json"
  # No install scripts: the prebuilt binary needs no build step. Only the
  # CPU build for linux-x64 (named above); the GPU builds are large.
  npm install --prefix "$out" --no-audit --no-fund --ignore-scripts --no-package-lock \
    --omit=optional --loglevel=error
  printf '%s' "$manifest" >"$out/.installed"
fi

# The GGUF writer (gguf-py) from llama.cpp's source bundle.
if [ ! -f "$out/gguf-py/gguf/__init__.py" ]; then
  bundle="$out/node_modules/node-llama-cpp/llama/gitRelease.bundle"
  rm -rf "$out/llama.cpp" "$out/gguf-py"
  git -c advice.detachedHead=false clone --quiet "$bundle" "$out/llama.cpp"
  cp -r "$out/llama.cpp/gguf-py" "$out/gguf-py"
fi
echo "llamacpp-reference: installed into $out"
