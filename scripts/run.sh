#!/usr/bin/env bash
# Builds quorix and starts it in the demo folder.
set -eu
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quorix
# The program works on a copy of the samples, made the first time.
if [ ! -d build/demo ]; then
  mkdir -p build/demo
  cp demo/*.DBF build/demo/
fi
cd build/demo
exec ../quorix
