#!/usr/bin/env bash
# Sets up, builds and runs every test: the main configuration, the
# concurrency tests under ThreadSanitizer, then the interface soak under
# AddressSanitizer and UndefinedBehaviorSanitizer. Every configuration runs
# even when an earlier one failed; the end lists each one's result, and the
# exit status is non-zero when any of them failed.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh || { echo "Set-up failed; nothing was built." >&2; exit 1; }
jobs="$(nproc)"

results=()
passed=0
failed=0

# configuration NAME BUILD-FOLDER TEST-TIME-OUT [CMAKE-OPTION...]
configuration() {
  local name="$1" folder="$2" timeout="$3"
  shift 3
  local started=$SECONDS result=passed
  echo "=== $name ($folder/)"
  if ! cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"; then
    result="FAILED to configure"
  elif ! cmake --build "$folder" -j "$jobs"; then
    result="FAILED to build"
  elif ! (cd "$folder" && ctest --output-on-failure -j "$jobs" --timeout "$timeout"); then
    result="FAILED its tests"
  fi
  local took=$((SECONDS - started))
  if [[ "$result" == passed ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  results+=("$(printf '%-18s %-13s %s (%d min %02d s)' "$name" "$folder/" "$result" $((took / 60)) $((took % 60)))")
}

# build/ as ./scripts/run.sh configures it, so that after it only what the
# program does not need is built here.
configuration main build 300
configuration ThreadSanitizer build-tsan 300 -DTAVRIN_TSAN_ONLY=ON
# Only the program and the soak are built in this configuration.
configuration "ASan/UBSan soak" build-asan 600 -DTAVRIN_ASAN_SOAK=ON

echo
echo "Results:"
printf '  %s\n' "${results[@]}"
echo "configurations: $passed passed, $failed failed"
((failed == 0))
