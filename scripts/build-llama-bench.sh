#!/usr/bin/env bash
# Builds llama.cpp's llama-bench, for the side-by-side benchmark
# (bench/llm_peer_bench), from the same pinned llama.cpp source the app is
# built from (scripts/llama-cpp-source.sh), with llama.cpp's own default
# settings (OpenMP when the compiler has it). Built once and cached:
#   scripts/build-llama-bench.sh [BUILD_DIR]   -> prints the path of llama-bench
# Nothing of llama.cpp is kept in the repository; it lives under BUILD_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
jobs=${LLAMA_BUILD_JOBS:-3}

source=$("$root/scripts/llama-cpp-source.sh" "$build_dir/llama.cpp-source")
peer="$build_dir/llama-peer"
bench_bin="$peer/bin/llama-bench"
if [ -x "$bench_bin" ] && [ -f "$peer/.built" ] && [ "$(cat "$peer/.built")" = "$source" ]; then
  echo "$bench_bin"
  exit 0
fi

cmake -S "$source" -B "$peer" -DCMAKE_BUILD_TYPE=Release \
  -DGGML_NATIVE=ON -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF \
  -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_TOOLS=ON -DLLAMA_OPENSSL=OFF -DBUILD_SHARED_LIBS=OFF >&2
cmake --build "$peer" --target llama-bench -j "$jobs" >&2
printf '%s' "$source" >"$peer/.built"
echo "$bench_bin"
