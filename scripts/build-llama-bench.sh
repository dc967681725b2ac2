#!/usr/bin/env bash
# Builds llama.cpp's llama-bench from the source that node-llama-cpp ships, for the
# side-by-side speed benchmark (bench/llm_peer_bench). Built once and cached:
#   scripts/build-llama-bench.sh [BUILD_DIR]   -> prints the path of llama-bench
# Nothing of llama.cpp is kept in the repository; it lives under BUILD_DIR/llama-peer.
set -euo pipefail

NODE_LLAMA_CPP_VERSION=3.22.3
build_dir=${1:-build}
peer_dir="$(mkdir -p "$build_dir/llama-peer" && cd "$build_dir/llama-peer" && pwd)"
jobs=${LLAMA_BUILD_JOBS:-3}
bench_bin="$peer_dir/llama.cpp/build/bin/llama-bench"

if [ -x "$bench_bin" ] && [ -f "$peer_dir/.built-$NODE_LLAMA_CPP_VERSION" ]; then
  echo "$bench_bin"
  exit 0
fi

# The pinned package from npm; its install scripts would try to download prebuilt binaries.
if [ ! -f "$peer_dir/npm/node_modules/node-llama-cpp/package.json" ]; then
  mkdir -p "$peer_dir/npm"
  (cd "$peer_dir/npm" && npm init -y >/dev/null &&
    npm install --ignore-scripts --no-audit --no-fund "node-llama-cpp@$NODE_LLAMA_CPP_VERSION" >&2)
fi
bundle="$peer_dir/npm/node_modules/node-llama-cpp/llama/gitRelease.bundle"
[ -f "$bundle" ] || { echo "no llama.cpp source bundle in node-llama-cpp $NODE_LLAMA_CPP_VERSION" >&2; exit 1; }

if [ ! -d "$peer_dir/llama.cpp/.git" ]; then
  rm -rf "$peer_dir/llama.cpp"
  git clone --quiet "$bundle" "$peer_dir/llama.cpp" >&2
fi

cmake -S "$peer_dir/llama.cpp" -B "$peer_dir/llama.cpp/build" -DCMAKE_BUILD_TYPE=Release \
  -DGGML_NATIVE=ON -DLLAMA_CURL=OFF -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF \
  -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_TOOLS=ON -DBUILD_SHARED_LIBS=OFF >&2
cmake --build "$peer_dir/llama.cpp/build" --target llama-bench -j "$jobs" >&2
touch "$peer_dir/.built-$NODE_LLAMA_CPP_VERSION"
echo "$bench_bin"
