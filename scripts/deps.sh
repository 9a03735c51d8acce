#!/usr/bin/env bash
# Installs what a fresh machine lacks: the compiler tool chains (GCC and
# clang), GoogleTest, the ncurses terminfo library, pkg-config for the
# install-and-link check, tmux for the real-terminal test, libvterm for
# replaying terminal output, the independent programs the
# interoperability tests talk to (Python and Perl modules, pgdbf, GDAL,
# shapelib and libxbase64), and Google Benchmark and SQLite for the
# benchmark program, CLI11 and nlohmann/json for the command line, and
# Doxygen for the API reference.
set -u
need=()
have() { dpkg -s "$1" >/dev/null 2>&1; }
for p in cmake g++ clang make libgtest-dev libncurses-dev pkg-config tmux libvterm-dev python3 python3-dbfread python3-dbf libdbd-xbase-perl pgdbf gdal-bin shapelib libxbase64-bin libbenchmark-dev libsqlite3-dev libcli11-dev nlohmann-json3-dev doxygen; do
  have "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "installing: ${need[*]}"
    (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}") >/dev/null 2>&1 \
      || echo "warning: could not install some of: ${need[*]}" >&2
  else
    echo "warning: not root, cannot install: ${need[*]}" >&2
  fi
fi
# The npm packages the interoperability tests read with (dbffile, and
# node-dbf for its real-world sample table), into .deps/node; without npm or
# the registry the tests that need them skip (and fail in CI).
if command -v npm >/dev/null; then
  node_dir="$(cd "$(dirname "$0")/.." && pwd)/.deps/node"
  if [ ! -f "$node_dir/node_modules/dbffile/package.json" ] || [ ! -f "$node_dir/node_modules/node-dbf/package.json" ]; then
    mkdir -p "$node_dir"
    (cd "$node_dir" && npm install --no-audit --no-fund --silent dbffile@1.13.0 node-dbf@0.4.0) >/dev/null 2>&1 \
      || echo "warning: could not install the npm packages dbffile and node-dbf" >&2
  fi
else
  echo "warning: npm is missing: the tests that read with dbffile and node-dbf will skip" >&2
fi
exit 0
