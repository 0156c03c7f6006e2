#!/usr/bin/env bash
# Builds everything and runs every test: the plain build, the fuzz targets
# for a bounded time, then the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test

jobs=$(nproc)

echo "== build (release with debug info)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
echo "== tests"
ctest --preset default -j "$jobs"

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz targets (bounded)"
  bash scripts/fuzz.sh "${WENDRAL_FUZZ_SECONDS:-40}"
fi

echo "== build (address and undefined-behaviour sanitizers)"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
echo "== tests under sanitizers"
ctest --preset sanitize -j "$jobs"
