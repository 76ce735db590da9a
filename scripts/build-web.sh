#!/usr/bin/env bash
# Builds KESTRO for the browser and leaves the whole page, self-contained, in
# build/web/: index.html, its style and scripts, the WebAssembly module
# (kestro.mjs, kestro.wasm), the IT player (chiptune3's libopenmpt build) and
# the zip writer (fflate) under vendor/, and the licences. Nothing in it loads
# anything from outside its own folder; scripts/serve-web.sh serves it.
#
# Compiles with Debian's Emscripten (package emscripten) and takes the npm
# packages pinned in web/package-lock.json; installs what is missing through
# apt-get (emscripten, npm when no node is at hand).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

packages=(cmake ninja-build emscripten)
command -v npm >/dev/null || packages+=(npm)
source scripts/install-packages.sh
install_packages "${packages[@]}"
# Debian's Emscripten runs its tools with the node first on the PATH; one
# that is not Debian's finds Debian's node-acorn only here.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

wasm_build="$root/build/web-wasm"
emcmake cmake -S "$root" -B "$wasm_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_TESTS=OFF >/dev/null
cmake --build "$wasm_build" -j "$(nproc)"

# The npm packages, installed from the lock file alone, outside the sources.
npm_build="$root/build/web-npm"
mkdir -p "$npm_build"
cp web/package.json web/package-lock.json "$npm_build/"
if ! cmp -s web/package-lock.json "$npm_build/node_modules/.package-lock.json.kestro" 2>/dev/null; then
  (cd "$npm_build" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp web/package-lock.json "$npm_build/node_modules/.package-lock.json.kestro"
fi
modules="$npm_build/node_modules"

page="$root/build/web"
rm -rf "$page"
mkdir -p "$page/vendor/chiptune3" "$page/vendor/fflate"
cp web/index.html web/favicon.svg web/*.css web/*.js "$page/"
cp "$wasm_build/web/kestro.mjs" "$wasm_build/web/kestro.wasm" "$page/"
cp "$modules/chiptune3/libopenmpt.worklet.js" "$modules/chiptune3/LICENSE" "$page/vendor/chiptune3/"
cp "$modules/fflate/esm/browser.js" "$modules/fflate/LICENSE" "$page/vendor/fflate/"
cp web/licences/* "$page/vendor/"
cp demo/demo.pt3 "$page/demo.pt3"
echo "Built ${page#"$root/"}/: $(du -sb "$page" | cut -f1) bytes, kestro.wasm $(stat -c %s "$page/kestro.wasm") bytes"
