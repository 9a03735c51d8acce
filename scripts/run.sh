#!/usr/bin/env bash
# Builds quorix and starts it in the demo folder.
set -eu
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quorix
cd demo
exec ../build/quorix
