#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for
# the given number of seconds (default 10). Findings land in build-fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORBISK_FUZZ=ON -DORBISK_UI=OFF -DORBISK_TESTS=OFF -DORBISK_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"
mkdir -p build-fuzz/crashes
for bin in build-fuzz/bin/fuzz_*; do
  name=$(basename "$bin")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=fuzz/seeds/${name#fuzz_}
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "fuzzing $name for ${secs}s"
  "$bin" -max_total_time="$secs" -rss_limit_mb=2048 -artifact_prefix=build-fuzz/crashes/"$name"- \
    -print_final_stats=0 "${dirs[@]}" 2>build-fuzz/"$name".log \
    || { tail -n 40 build-fuzz/"$name".log; exit 1; }
done
