#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, the
# tests against a local S3 server (started here and stopped afterwards),
# the ThreadSanitizer build of the concurrency tests and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
orbisk_install_deps

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

s3_started=""
cleanup() {
  [ -n "$s3_started" ] && scripts/local-s3.sh stop || true
}
trap cleanup EXIT

if [ -x scripts/local-s3.sh ] && [ -z "${S3_ENDPOINT:-}" ]; then
  s3_started=1
  # A failed start must stop the run here, not surface later as missing settings.
  s3env=$(scripts/local-s3.sh start)
  eval "$s3env"
  export S3_ENDPOINT S3_ENDPOINT_HTTP S3_ACCESS_KEY S3_SECRET_KEY S3_CA_FILE
fi

export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$jobs"

# Thread-safety of the background and decode threads, in a build of its own.
if [ -z "${ORBISK_SKIP_TSAN:-}" ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORBISK_TSAN=ON \
        -DORBISK_UI=OFF -DORBISK_BENCH=OFF >/dev/null
  tsan_tests=()
  for t in platform repo back image; do
    ls tests/$t/*_test.cpp >/dev/null 2>&1 && tsan_tests+=("test_$t")
  done
  cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]}"
  for t in "${tsan_tests[@]}"; do
    echo "ThreadSanitizer: $t"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/bin/$t --gtest_brief=1
  done
fi

# Every parser under the fuzzers for a few seconds each.
if [ -z "${ORBISK_SKIP_FUZZ:-}" ] && ls fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  scripts/fuzz.sh 10
fi
echo "all tests passed"
