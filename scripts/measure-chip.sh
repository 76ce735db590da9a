#!/usr/bin/env bash
# Measures how close `kestro /s` comes to a real PT3 player: builds kestro and
# kestro-chip-measure (optimised, in build/measure), then converts every module
# of ../shared/corpus/real that has an ay-frames recording, renders IT channels
# 1 to 3 alone through libopenmpt and compares them, 50 Hz tick by frame, with
# the AY registers and, as spectra, with the chip rendered from them (about 1.5
# minutes on 6 cores; --no-listen leaves that out). Arguments go to kestro-chip-measure (--help lists them), e.g.
#   scripts/measure-chip.sh                                   # the whole corpus
#   scripts/measure-chip.sh --detail 2 ../shared/corpus/real/0df7e78c0253.pt3
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-packages.sh
install_packages cmake ninja-build g++ libopenmpt-dev zlib1g-dev
cmake -S . -B build/measure -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_TESTS=OFF -DKESTRO_MEASURE=ON >/dev/null
cmake --build build/measure --target kestro kestro-chip-measure >/dev/null
exec build/measure/measure/kestro-chip-measure "$@"
