#!/usr/bin/env bash
# Cross-builds kestro.exe for 64-bit Windows with Debian's mingw-w64 and
# leaves it, statically linked, in build/windows/kestro.exe. Installs the
# cross compiler through apt-get when it is missing. Extra arguments go to
# CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

packages=(cmake ninja-build g++-mingw-w64-x86-64)
source scripts/install-packages.sh
install_packages "${packages[@]}"

build="$root/build/windows"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKESTRO_TESTS=OFF "$@"
cmake --build "$build" -j "$(nproc)"
echo "Built ${build#"$root/"}/kestro.exe ($(stat -c %s "$build/kestro.exe") bytes), importing:"
x86_64-w64-mingw32-objdump -p "$build/kestro.exe" | sed -n 's/^\tDLL Name: /  /p'
