#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs the C API
# test against it twice: through pkg-config and through find_package(velk),
# the pkg-config way again after the installed tree has moved elsewhere.
set -euo pipefail
build_dir=$1
source_dir=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name velk.pc -printf '%h\n' | head -n 1)/..

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# A sanitizer build's library brings its runtime in after the plain consumer
# has started, which the runtime accepts once told to.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
cc -std=c99 -o "$prefix/c_api_pkgconfig" "$source_dir/tests/c_api_test.c" $(pkg-config --cflags --libs velk)
LD_LIBRARY_PATH="$libdir" "$prefix/c_api_pkgconfig"

# The tree moved: pkg-config finds it from the file's own place.
moved="$prefix.moved/somewhere/else"
mkdir -p "$(dirname "$moved")"
cp -a "$prefix" "$moved"
trap 'rm -rf "$prefix" "$prefix.moved"' EXIT
moved_pc=$(find "$moved" -name velk.pc -printf '%h\n' | head -n 1)
[ "$(realpath "$(PKG_CONFIG_PATH="$moved_pc" pkg-config --variable=includedir velk)")" = "$(realpath "$moved/include")" ] ||
    { echo "pkg-config does not follow the moved tree"; exit 1; }

# The Python package finds the installed library by itself.
PYTHONPATH="$prefix/lib/python3/dist-packages" env -u VELK_LIBRARY /usr/bin/python3 -c \
    'import velk; assert velk.new(3, 2).width == 3'

# The tool and its manual page are installed beside the library.
"$prefix/bin/velk" --help >/dev/null
[ -s "$prefix/share/man/man1/velk.1" ] || { echo "no manual page installed"; exit 1; }

mkdir -p "$prefix/consumer"
cat > "$prefix/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(velk 5 REQUIRED)
add_executable(consumer "$source_dir/tests/c_api_test.c")
target_link_libraries(consumer PRIVATE velk::velk)
CMAKE
cmake -S "$prefix/consumer" -B "$prefix/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer/build" >/dev/null
"$prefix/consumer/build/consumer"
echo "installed package works through pkg-config and find_package"
