#!/usr/bin/env bash
# The library as another C++ program uses it: installed into a DESTDIR,
# examples/count.cpp built against it once with pkg-config and once by a
# CMake project of a few lines with find_package(ringwalk), each printing
# what `ringwalk --count` prints of the same rings; the library's SONAME,
# and that it shows nothing but its public interface.
# Usage: library_install_test.sh BUILD_DIR SOURCE_DIR (CXX and CXXFLAGS, if
# set, build the example)
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dest=$work/root
DESTDIR="$dest" cmake --install "$build" --prefix /usr/local > /dev/null
lib=$dest/usr/local/$(sed -n 's/^RINGWALK_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")

soname=$(readelf -d "$lib/libringwalk.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libringwalk.so.1 ] || { echo "the library's SONAME is '$soname'" >&2; exit 1; }
# Every symbol it exports is in namespace ringwalk and declared in the header.
outside=$(nm -DC --defined-only "$lib/libringwalk.so" | awk '$2 ~ /^[TW]$/' |
  grep -v ' ringwalk::\(Ring::\)\?\(Ring\|parse\|read_file\|read_fd\|from_cubes\|n\|m\|count\|lines\|part\|line\|report_size\|lines_size\|by_flips\|library_version\)(' |
  grep -v ' \(std::\|__gnu_cxx::\|operator\|void std::\|_init\|_fini\)' || true)
[ -z "$outside" ] || { printf 'the library exports more than its interface:\n%s\n' "$outside" >&2; exit 1; }

# With pkg-config, the .pc found where it lies in the DESTDIR.
export PKG_CONFIG_PATH=$lib/pkgconfig
cxx=${CXX:-c++}
# shellcheck disable=SC2046,SC2086 # pkg-config's and CXXFLAGS's words are flags, one each
${cxx} -std=c++20 ${CXXFLAGS:-} -o "$work/count-pc" "$source/examples/count.cpp" \
  $(pkg-config --cflags --libs ringwalk)
# With CMake: find_package below the DESTDIR's prefix.
mkdir "$work/project"
cat > "$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(count_example LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(ringwalk 1 REQUIRED)
add_executable(count ${EXAMPLE})
target_link_libraries(count PRIVATE ringwalk::ringwalk)
CMAKE
CXX=$cxx cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$dest/usr/local" \
  -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" \
  -DEXAMPLE="$source/examples/count.cpp" > /dev/null
cmake --build "$work/project/build" > /dev/null

# Rings whose counts fit a word, pass it by far, and one refused.
awk 'BEGIN { print 300, 150; for (i = 0; i < 300; i++) print (i % 3 ? "1 2 3 4 5 6" : "2 1 4 3 6 5") }' \
  > "$work/long.txt"
printf '2 1\n1 2 3 4 5 6\n1 1 3 4 5 6\n' > "$work/refused.txt"
for ring in "$source/examples/three-cubes.txt" "$source/examples/mixed-ring.txt" "$work/long.txt" \
            "$work/refused.txt"; do
  want=$("$build/ringwalk" --count "$ring" 2>&1 | sed 's/^ringwalk: /count: /') || true
  for count in "$work/count-pc" "$work/project/build/count"; do
    got=$(LD_LIBRARY_PATH=$lib "$count" "$ring" 2>&1) || true
    [ "$got" = "$want" ] ||
      { printf '%s %s printed:\n%s\nnot what ringwalk --count prints:\n%s\n' "${count##*/}" "$ring" "$got" "$want" >&2; exit 1; }
  done
done
echo "the installed library builds examples/count.cpp with pkg-config and with CMake, and it counts as the command does"
