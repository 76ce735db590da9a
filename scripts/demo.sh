#!/usr/bin/env bash
# Builds kestro and converts the demo module: build/demo/demo.it and its report demo.txt.
# Installs the build's Debian packages through apt-get when they are missing
# (CMake, Ninja, g++), as scripts/test.sh does, so that it works on a fresh
# Debian or Ubuntu machine.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++)
source scripts/install-packages.sh
install_packages "${packages[@]}"

cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_TESTS=OFF >/dev/null
cmake --build build/demo --target kestro
cd build/demo
./kestro ../../demo/demo.pt3 demo.it demo.txt
ls -l demo.it demo.txt
