#!/usr/bin/env bash
# Builds the benchmark program with optimisation and runs it: every library
# routine, its system-call skeleton and the same job in SQLite, on generated
# databases of 100,000 and 1,000,000 records, in one process.  The table of
# per-record costs and ratios goes to standard output; progress to stderr.
# Arguments are passed on (e.g. --sizes=100000 --rounds=1 --filter=dzgo).
set -eu
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j 8 --target quorix_bench
cd build-bench
exec ./quorix_bench "$@"
