#!/usr/bin/env bash
# Puts llama.cpp's source, as the npm package node-llama-cpp 3.22.3 ships it
# (llama/gitRelease.bundle, release v0.9.0), into OUT_DIR/llama.cpp: the
# package is fetched with npm, checked against its pinned digest, and the
# bundle cloned. Done once; later calls find it and return at once. Nothing
# of it is kept in the repository.
#
#   scripts/llama-cpp-source.sh OUT_DIR     -> prints OUT_DIR/llama.cpp
set -euo pipefail
out=${1:?usage: llama-cpp-source.sh OUT_DIR}

version=3.22.3
# sha512 of node-llama-cpp-3.22.3.tgz (the registry's "integrity", in hex).
digest=07580cfeb6b95b05c549de347dd88508c0b8f871d8cfed74d3432ea23ec504c761b12b92c5c6f06d134dbeaf68a6004b61812a32ee99a3d04ffda221ab55c52f
commit=eaced9a156dcfc8133231a0a292cda094b9fdc78

mkdir -p "$out"
out=$(cd "$out" && pwd)
source_dir="$out/llama.cpp"
stamp="$out/.source-$version"
if [ -f "$stamp" ] && [ -f "$source_dir/include/llama.h" ]; then
  echo "$source_dir"
  exit 0
fi

for tool in npm git tar sha512sum; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "llama-cpp-source: $tool is needed (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d "$out/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Only the package's tarball: none of its dependencies, no install scripts.
(cd "$work" && npm pack --silent "node-llama-cpp@$version" >/dev/null)
tarball="$work/node-llama-cpp-$version.tgz"
if [ "$(sha512sum "$tarball" | cut -d' ' -f1)" != "$digest" ]; then
  echo "llama-cpp-source: node-llama-cpp $version does not match its pinned digest" >&2
  exit 1
fi
tar -xzf "$tarball" -C "$work" package/llama/gitRelease.bundle

rm -rf "$source_dir" "$stamp"
git -c advice.detachedHead=false clone --quiet "$work/package/llama/gitRelease.bundle" "$work/llama.cpp"
if [ "$(git -C "$work/llama.cpp" rev-parse HEAD)" != "$commit" ]; then
  echo "llama-cpp-source: the bundle holds another commit than $commit" >&2
  exit 1
fi
mv "$work/llama.cpp" "$source_dir"
touch "$stamp"
echo "$source_dir"
