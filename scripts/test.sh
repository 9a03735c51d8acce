#!/usr/bin/env bash
# Builds and runs every test: the normal build, the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, again under both in a
# build whose pools move at every take, then a Release build with GCC and a
# build with clang, each with the suite, and last an install of the library
# with the example program built against it.  Warnings are errors in all of
# them.
set -eu
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
strict=(-DQX_WERROR=ON)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${strict[@]}" >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
# The API reference: fails on an undocumented routine of the installed headers.
cmake --build build --target docs

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON "${strict[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs")

cmake -S . -B build-moving -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_MOVING_POOLS=ON "${strict[@]}" >/dev/null
cmake --build build-moving -j "$jobs"
(cd build-moving && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs")

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release "${strict[@]}" >/dev/null
cmake --build build-release -j "$jobs"
(cd build-release && ctest --output-on-failure -j "$jobs")

if command -v clang++ >/dev/null; then
  cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ "${strict[@]}" >/dev/null
  cmake --build build-clang -j "$jobs"
  (cd build-clang && ctest --output-on-failure -j "$jobs")
else
  echo "clang++ is missing: the clang build cannot run" >&2
  exit 1
fi

bash scripts/install_check.sh
