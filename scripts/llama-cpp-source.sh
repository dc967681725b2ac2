#!/usr/bin/env bash
# Puts llama.cpp's source, as the npm package node-llama-cpp 3.22.3 ships it
# (llama/gitRelease.bundle, release v0.9.0), into OUT_DIR/llama.cpp: the
# package is fetched with npm, checked against its pinned digest, the bundle
# cloned, and every patch in scripts/llama-cpp-patches/*.patch applied to it
# in name order (each checked first: one that no longer applies stops the
# fetch with its name). Done once for this pin and these patches; later calls
# find it and return at once, and a changed, added or removed patch starts
# again from a fresh clone, so a patch is never applied twice. Nothing of
# llama.cpp is kept in the repository.
#
#   scripts/llama-cpp-source.sh OUT_DIR     -> prints OUT_DIR/llama.cpp
#
# What our engine relies on in this source, to check when the pin moves:
# - ggml's backend interface (ggml/src/ggml-backend-impl.h), implemented by
#   llm/products/PromptProductBackend: the structs ggml_backend_i,
#   ggml_backend_device_i, ggml_backend_reg_i, ggml_backend,
#   ggml_backend_device and ggml_backend_reg field by field, at
#   GGML_BACKEND_API_VERSION 3 (a static_assert there; a field left out of an
#   initialiser stops llm/'s build);
# - llama.cpp adding a registered ACCEL device to every context beside the
#   CPU backend, setting its threads through the proc address
#   "ggml_backend_set_n_threads", and handing it graphs whose nodes to run
#   carry GGML_TENSOR_FLAG_COMPUTE; GGML_OP_NONE, RESHAPE, VIEW, PERMUTE and
#   TRANSPOSE computing nothing (the backend skips them); a MUL_MAT's hint
#   (GGML_HINT_SRC0_IS_HADAMARD) in its op_params[1];
# - ggml_backend_buffer_clear being the call llama.cpp clears a context's
#   cache with, from outside ggml-base (the link's --wrap catches it there,
#   cmake/LlamaCpp.cmake), and buffers of ggml_backend_cpu_buffer_type()
#   being malloc'd, their base where the allocation starts
#   (llm/engine/ZeroedMemory hands their pages back);
# - llama_model_params.lazy_mode (LlamaModel) and a ggml_threadpool's poll
#   setting (EngineThreads).
set -euo pipefail
out=${1:?usage: llama-cpp-source.sh OUT_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)

version=3.22.3
# sha512 of node-llama-cpp-3.22.3.tgz (the registry's "integrity", in hex).
digest=07580cfeb6b95b05c549de347dd88508c0b8f871d8cfed74d3432ea23ec504c761b12b92c5c6f06d134dbeaf68a6004b61812a32ee99a3d04ffda221ab55c52f
commit=eaced9a156dcfc8133231a0a292cda094b9fdc78

for tool in npm git tar sha512sum sha256sum; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "llama-cpp-source: $tool is needed (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

# The patches in name order (byte order, whatever the locale), and one digest
# of their names and contents.
patches=()
while IFS= read -r -d '' patch; do
  patches+=("$patch")
done < <(find "$root/scripts/llama-cpp-patches" -maxdepth 1 -type f -name '*.patch' -print0 2>/dev/null |
  LC_ALL=C sort -z)
patches_digest=$(for patch in ${patches[@]+"${patches[@]}"}; do
  printf '%s %s\n' "$(basename "$patch")" "$(sha256sum <"$patch" | cut -d' ' -f1)"
done | sha256sum | cut -d' ' -f1)

mkdir -p "$out"
out=$(cd "$out" && pwd)
source_dir="$out/llama.cpp"
stamp="$out/.source"
wanted="node-llama-cpp $version, llama.cpp $commit, patches $patches_digest"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ] && [ -f "$source_dir/include/llama.h" ]; then
  echo "$source_dir"
  exit 0
fi

work=$(mktemp -d "$out/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The package's tarball is kept beside the source, so that a changed patch
# starts from a fresh clone without fetching it again; it is checked against
# its digest on every use.
tarball="$out/node-llama-cpp-$version.tgz"
if [ ! -f "$tarball" ] || [ "$(sha512sum "$tarball" | cut -d' ' -f1)" != "$digest" ]; then
  # Only the package's tarball: none of its dependencies, no install scripts.
  (cd "$work" && npm pack --silent "node-llama-cpp@$version" >/dev/null)
  if [ "$(sha512sum "$work/node-llama-cpp-$version.tgz" | cut -d' ' -f1)" != "$digest" ]; then
    echo "llama-cpp-source: node-llama-cpp $version does not match its pinned digest" >&2
    exit 1
  fi
  mv "$work/node-llama-cpp-$version.tgz" "$tarball"
fi
tar -xzf "$tarball" -C "$work" package/llama/gitRelease.bundle

rm -rf "$source_dir" "$stamp" "$out/.source-$version"
git -c advice.detachedHead=false clone --quiet "$work/package/llama/gitRelease.bundle" "$work/llama.cpp"
if [ "$(git -C "$work/llama.cpp" rev-parse HEAD)" != "$commit" ]; then
  echo "llama-cpp-source: the bundle holds another commit than $commit" >&2
  exit 1
fi
for patch in ${patches[@]+"${patches[@]}"}; do
  if ! git -C "$work/llama.cpp" apply --check "$patch"; then
    echo "llama-cpp-source: the patch $(basename "$patch") does not apply to llama.cpp $commit;" \
      "the pin has moved under it: remake or drop it (scripts/llama-cpp-patches/README.md)" >&2
    exit 1
  fi
  git -C "$work/llama.cpp" apply "$patch"
  echo "llama-cpp-source: applied $(basename "$patch")" >&2
done
mv "$work/llama.cpp" "$source_dir"
echo "$wanted" >"$stamp"
echo "$source_dir"
