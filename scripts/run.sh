#!/usr/bin/env bash
# Builds quorix and starts it in the demo folder.
set -eu
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quorix
# The program works on a copy of the samples (databases and memo files):
# each sample is copied the first time, a copy already there is kept.
mkdir -p build/demo
for f in demo/*.DBF demo/*.DBT; do
  [ -e "build/demo/$(basename "$f")" ] || cp "$f" build/demo/
done
cd build/demo
exec ../quorix
