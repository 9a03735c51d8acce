#!/usr/bin/env bash
# Builds the library and the program without the tests, installs them into a
# temporary prefix, then builds the example program of
# examples/create_append_read against the installed copy twice (with CMake's
# find_package and with pkg-config), runs both and checks what they print.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
work=$(mktemp -d /tmp/qx_install_XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake -S . -B build-install -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DQX_WERROR=ON >/dev/null
cmake --build build-install -j "$jobs"
cmake --install build-install --prefix "$prefix" >/dev/null
test -x "$prefix/bin/quorix"

# Every installed header compiles on its own: none may lean on a header
# that is not installed (the internal plumbing) or on the source tree.
for header in $(cd "$prefix/include" && find quorix -name '*.h' | sort); do
  printf '#include <%s>\n' "$header" > "$work/one_header.cpp"
  c++ -std=c++20 -fsyntax-only -I"$prefix/include" "$work/one_header.cpp" \
    || { echo "FAIL: installed header $header does not compile on its own" >&2; exit 1; }
done

example=examples/create_append_read
cmake -S "$example" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046  # the flags are meant to split into words
c++ -o "$work/pkgconfig" "$example/main.cpp" $(pkg-config --cflags --libs quorix)

expected='2 records
1: Ann         | 41
2: Bob         |  7'
status=0
for program in "$work/cmake/create_append_read" "$work/pkgconfig"; do
  run="$work/run_$(basename "$program")"
  mkdir -p "$run"
  out=$(cd "$run" && "$program" people.dbf 2>"$run/stderr") || { echo "FAIL: $program exited $?" >&2; status=1; }
  if [ "$out" != "$expected" ]; then
    printf 'FAIL: %s printed:\n%s\n' "$program" "$out" >&2
    status=1
  fi
  # The missing file's report reaches standard error as text lines.
  if ! grep -q '^Opening File$' "$run/stderr" || ! grep -q 'NO_SUCH.DBF' "$run/stderr"; then
    printf 'FAIL: %s reported on standard error:\n%s\n' "$program" "$(cat "$run/stderr")" >&2
    status=1
  fi
done
[ $status = 0 ] && echo "install check: find_package and pkg-config builds work"
exit $status
