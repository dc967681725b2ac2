#!/usr/bin/env bash
# Builds Quillmere with AddressSanitizer and UndefinedBehaviorSanitizer in a
# folder of its own and runs the tests there. Run by hand (not by CI: the
# build and the slower tests take a while). Extra arguments go to ctest,
# e.g. `scripts/sanitize.sh -R tst_aiservice --repeat until-fail:20`.
#
#   QUILLMERE_SANITIZE_DIR  build folder (default: build-asan)
#   JOBS                    parallel compiles and tests (default: 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QUILLMERE_SANITIZE_DIR:-$root/build-asan}"
jobs="${JOBS:-3}"
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -O1"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$build" -j "$jobs"
"$root/scripts/tokenizer-reference.sh" "$build/tokenizer-reference" \
  "$root/tests/fixtures/tokenizer-texts.json"
"$root/scripts/llamacpp-reference.sh" "$build/llamacpp-reference"

# Leaks are not judged (Qt and the process-long services keep memory to the
# end). The web engine in the PDF helper deletes some of its own objects
# through a base of another size, which is no fault of ours.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:new_delete_type_mismatch=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen
exec "$root/scripts/with-keyring.sh" \
  ctest --test-dir "$build" --output-on-failure --timeout 1200 -j "$jobs" "$@"
