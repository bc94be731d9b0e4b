#!/bin/bash
# Builds the libFuzzer targets (clang-14, ASan and UBSan) in build/fuzz and
# runs them all at once, each for FUZZ_SECONDS (default 30) on a scratch copy
# of its seed corpus, so the repository is never written. Exits non-zero when
# any target finds a crash, a leak or a hang, after printing its report; the
# input that did it is kept in build/fuzz/artifacts/<target>/.
# FUZZ_SECONDS=0 runs only the corpora once: the regression cases, quickly.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "fuzz.sh: FUZZ_SECONDS must be a whole number of seconds, not '$seconds'" >&2
  exit 2
fi
for tool in clang-14 clang++-14 cmake; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool missing; run scripts/install-deps.sh" >&2; exit 2; }
done

# Target and the longest input it is given: the reply and data areas are
# 10000 bytes, so their inputs must be able to overrun them.
declare -A max_len=(
  [reply_reader]=24576
  [data_line]=24576
  [listing_line]=12288
  [ini]=8192
  [command_line]=2048
)
targets=(reply_reader data_line listing_line ini command_line)

# A debug build at -O1: several times the runs of -O0 in the same time, and the
# sanitizers' reports still point at the right lines.
build=build/fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DTORVANE_FUZZ=ON -DTORVANE_SANITIZE=ON -DTORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/torvane-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Five sanitized processes at once: a smaller quarantine than ASan's 256 MB
# keeps each one's memory low. -close_fd_mask=2 silences the units' own
# messages on standard error (a reply that is too long, a missing Dir);
# sanitizer and libFuzzer reports still come through. -timeout makes a hang
# a failure instead of a stall.
if ((seconds > 0)); then
  mode=(-max_total_time="$seconds")
else
  mode=(-runs=0)
fi
declare -A pids
for target in "${targets[@]}"; do
  work=$scratch/$target
  mkdir -p "$work/corpus" "$work/tmp"
  cp -R "tests/fuzz/corpus/$target/." "$work/corpus/"
  (
    cd "$work"
    TMPDIR=$work/tmp ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64} UBSAN_OPTIONS=print_stacktrace=1 \
      exec "$OLDPWD/$build/tests/fuzz/fuzz_$target" "${mode[@]}" -max_len="${max_len[$target]}" \
      -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 \
      -artifact_prefix="$work/" corpus >"$work/log" 2>&1
  ) &
  pids[$target]=$!
done

failed=()
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$target/log" | grep -o '[0-9]*$' || true)
    echo "fuzz.sh: $target: no crash in ${runs:-?} runs"
  else
    failed+=("$target")
    echo "fuzz.sh: $target FAILED; its report:" >&2
    # From the first line of the report on; the whole tail when none is found.
    report=$(awk '/^==[0-9]+==|fuzz contract broken|runtime error:|ERROR: libFuzzer/ {on = 1} on' \
      "$scratch/$target/log" | head -120)
    if [[ -n $report ]]; then echo "$report" >&2; else tail -40 "$scratch/$target/log" >&2; fi
    kept=$build/artifacts/$target
    mkdir -p "$kept"
    for artifact in "$scratch/$target"/crash-* "$scratch/$target"/leak-* "$scratch/$target"/timeout-* \
                    "$scratch/$target"/oom-*; do
      [[ -e $artifact ]] || continue
      cp "$artifact" "$kept/"
      echo "fuzz.sh: input kept as $kept/$(basename "$artifact");" \
           "reproduce with $build/tests/fuzz/fuzz_$target $kept/$(basename "$artifact")" >&2
    done
  fi
done
((${#failed[@]} == 0)) || { echo "fuzz.sh: crashes in: ${failed[*]}" >&2; exit 1; }
if ((seconds > 0)); then
  echo "fuzz.sh: every target ran ${seconds}s without a crash"
else
  echo "fuzz.sh: every corpus input ran without a crash"
fi
