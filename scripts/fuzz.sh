#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each one for
# SECONDS (default 40) against a copy of its seed corpus, all at once. Fails
# when a target finds a crash, a leak, a timeout or undefined behaviour; the
# input that did it is kept in build-fuzz/fuzz-artifacts/<target>/.
#
# A longer local run, e.g. an hour per target: bash scripts/fuzz.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-40}"
targets=(get_xml_value_fuzzer alarm_item_fuzzer preferences_fuzzer info_plist_fuzzer)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DWENDRAL_FUZZ=ON -DBUILD_TESTING=OFF \
  -DWENDRAL_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

# The runs grow their corpus in a scratch copy; the seeds in the repository
# change only by hand.
work="build-fuzz/fuzz-work"
rm -rf "$work"
mkdir -p "$work"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "build-fuzz/fuzz-artifacts/$target"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  # A target's own dictionary when it has one.
  dict=fuzz/wendral.dict
  if [ -f "fuzz/${target%_fuzzer}.dict" ]; then dict="fuzz/${target%_fuzzer}.dict"; fi
  build-fuzz/fuzz/"$target" "$work/$target/corpus" \
    -dict="$dict" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -max_len=16384 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/fuzz-artifacts/$target/" \
    >"$work/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
  corpus=$(find "$work/$target/corpus" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    echo "$target: ${executions:-?} executions in ${seconds}s, corpus $corpus inputs"
  else
    failed=1
    echo "$target: FAILED (exit $status) after ${executions:-?} executions; log follows"
    tail -n 60 "$work/$target.log"
  fi
done
exit "$failed"
