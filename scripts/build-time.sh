#!/usr/bin/env bash
# Times a build of a clean clone, as CI and a newcomer see it: no build
# folder, no compiler cache. Prints the CPU time (user + system, of every
# process the step started) and the wall time of each step.
#
#   scripts/build-time.sh [-j N] [--cpus N] [--rev REV] [--app] [--no-tests] [--keep]
#
#   -j N       parallel jobs for the build and the tests (default: nproc)
#   --cpus N   run everything on N CPUs only (taskset), as on a smaller machine
#   --rev REV  the commit to build (default: this checkout's HEAD; uncommitted
#              changes are not in a clone)
#   --app      time what scripts/run.sh builds instead: a Release build of
#              the app and its PDF helper
#   --no-tests build only
#   --keep     keep the clone and its build folder (its path is printed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
args=("$@")

jobs=""
cpus=""
rev=HEAD
mode=test
run_tests=1
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --cpus) cpus=$2; shift 2 ;;
    --rev) rev=$2; shift 2 ;;
    --app) mode=app; shift ;;
    --no-tests) run_tests=0; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

# On a smaller machine: pin this script (and so every step) to the first N CPUs.
if [ -n "$cpus" ] && [ -z "${QUILLMERE_BUILD_TIME_PINNED:-}" ]; then
  export QUILLMERE_BUILD_TIME_PINNED=1
  exec taskset -c "0-$((cpus - 1))" "$0" "${args[@]}"
fi
jobs=${jobs:-$(nproc)}

# No compiler cache: a clean clone on CI has a cold one.
export CCACHE_DISABLE=1
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER CMAKE_BUILD_PARALLEL_LEVEL

commit=$(git -C "$root" rev-parse --verify "$rev^{commit}")
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-build-time.XXXXXX")
if [ $keep = 0 ]; then
  trap 'rm -rf "$work"' EXIT
fi
git clone -q --no-checkout "$root" "$work/src"
git -C "$work/src" checkout -q --detach "$commit"
src=$work/src
build=$work/build
logs=$work/logs
mkdir -p "$logs"

results=()
# step <label> <command...>: runs the command with its output in a log and
# records "label  cpu  wall" (bash's time counts every waited-for descendant).
step() {
  local label=$1
  shift
  local timing
  local TIMEFORMAT='%R %U %S'
  if ! timing=$({ time "$@" >"$logs/$label.log" 2>&1; } 2>&1); then
    echo "step '$label' failed; last lines of $logs/$label.log:" >&2
    tail -n 30 "$logs/$label.log" >&2
    keep=1
    trap - EXIT
    exit 1
  fi
  local wall user sys
  read -r wall user sys <<<"$timing"
  results+=("$(awk -v l="$label" -v w="$wall" -v u="$user" -v s="$sys" \
    'BEGIN { printf "%-10s cpu %7.1f min  wall %6.1f min  (user %.0f s, sys %.0f s)", l, (u + s) / 60, w / 60, u, s }')")
  echo "${results[-1]}"
}

load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "commit $commit, -j$jobs on $(nproc) CPUs, mode $mode, in $work"
if [ $mode = app ]; then
  # What scripts/run.sh builds on its first start.
  step configure cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  step build cmake --build "$build" -j "$jobs" --target quillmere
else
  # What scripts/test.sh does.
  step configure cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  step build cmake --build "$build" -j "$jobs"
  if [ $run_tests = 1 ]; then
    tests() {
      "$src/scripts/tokenizer-reference.sh" "$build/tokenizer-reference" \
        "$src/tests/fixtures/tokenizer-texts.json"
      "$src/scripts/llamacpp-reference.sh" "$build/llamacpp-reference"
      QT_QPA_PLATFORM=offscreen "$src/scripts/with-keyring.sh" \
        ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$jobs"
    }
    step tests tests
    grep -E 'tests passed|tests failed' "$logs/tests.log" || true
  fi
fi

echo "---- commit ${commit:0:7}, -j$jobs, $(nproc) CPUs, machine load at start: $load"
printf '%s\n' "${results[@]}"
if [ -f "$build/.ninja_log" ]; then
  echo "build folder: $(du -sh "$build" | cut -f1)"
fi
if [ $keep = 1 ]; then
  echo "kept: $work"
fi
