#!/usr/bin/env bash
# Builds kestro and converts the demo module: build/demo/demo.it and its report demo.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_TESTS=OFF >/dev/null
cmake --build build/demo --target kestro
cd build/demo
./kestro ../../demo/demo.pt3 demo.it demo.txt
ls -l demo.it demo.txt
