#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it as a user and a client
# author would: the installed quibhost runs the demo with its installed
# library (also after the tree is moved), and a small client builds against
# the installed headers with find_package and with pkg-config, and runs.
#   install_test.sh BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
build=$1 source=$2 cxx=$3
work=$(mktemp -d /tmp/quib-install-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(cd "$work/prefix" && dirname "$(find . -name 'libquibvoicerec.so.*' | head -1)")
libdir=${libdir#./}

# Versioned libraries; link names only for development.
for lib in quibcore quiboleaut quibobjects quibvoicectl; do
  soname=$(objdump -p "$work/prefix/$libdir/lib$lib.so.1" | awk '/SONAME/ {print $2}')
  [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib has SONAME '$soname'"
done
for file in share/quibvoicerec/quibvoicerec.tlb share/quibvoicerec/quibvoicerec.idl share/man/man1/quibhost.1 \
            share/man/man1/tlbc.1 share/bash-completion/completions/quibhost bin/tlbc; do
  [ -f "$work/prefix/$file" ] || fail "$file is not installed"
done

# The installed programs, from their prefix and after the prefix moved.
for prefix in "$work/prefix" "$work/moved"; do
  [ "$prefix" = "$work/moved" ] && mv "$work/prefix" "$work/moved"
  "$prefix/bin/quibhost" --version | grep -qx 'quibhost [0-9.]*' || fail "quibhost --version"
  "$prefix/bin/tlbc" --version | grep -qx 'tlbc [0-9.]*' || fail "tlbc --version"
  out=$(cd "$work" && env -u QUIB_REGISTRY "$prefix/bin/quibhost" demo --seconds 0.1 --output "$work/demo.wav" 2>&1) ||
    fail "installed demo failed: $out"
  grep -q "library  $prefix/$libdir/libquibvoicerec.so.1" <<<"$out" || fail "the demo did not use the installed library: $out"
  grep -q "5 event(s) received" <<<"$out" || fail "the demo received no events: $out"
  "$prefix/bin/quibhost" typelib "$prefix/share/quibvoicerec/quibvoicerec.tlb" >"$work/again.idl"
  "$prefix/bin/tlbc" "$work/again.idl" -o "$work/again.tlb" || fail "tlbc cannot compile the printed type library"
done
prefix=$work/moved

# A client built with CMake's find_package.
cmake -S "$source/tests/install/client" -B "$work/cmake-client" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "find_package"; }
cmake --build "$work/cmake-client" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "CMake client build"; }
QUIB_REGISTRY="$work/cmake.db" "$work/cmake-client/client" "$work/cmake.wav" || fail "the CMake client failed"

# The same client built with pkg-config.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
server=$(pkg-config --variable=server quibvoicerec)
[ -f "$server" ] || fail "pkg-config names no server file: '$server'"
# shellcheck disable=SC2046
"$cxx" -std=c++20 -o "$work/pc-client" "$source/tests/install/client/client.cpp" $(pkg-config --cflags --libs quibvoicerec) \
       -Wl,-rpath,"$(pkg-config --variable=libdir quibvoicerec)" || fail "pkg-config client build"
QUIB_REGISTRY="$work/pc.db" "$work/pc-client" "$work/pc.wav" "$server" || fail "the pkg-config client failed"
echo "install test: passed"
