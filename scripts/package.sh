#!/usr/bin/env bash
# Builds the packages into build/package/:
#   kestro_<version>_amd64.deb              the Debian package (Release build);
#   kestro-<version>-windows-x86_64.zip     kestro.exe, kestro-batch.exe, README.txt
#                                           (CR LF) and demo.pt3, when the Windows
#                                           build is at hand (its toolchain file and
#                                           the mingw-w64 cross compiler);
#   kestro-web.zip                          the web page, build/web/ as
#                                           scripts/build-web.sh leaves it, in a
#                                           folder kestro-web/: serve it as it is.
# Installs what the .deb needs through apt-get when missing (CMake, Ninja, g++,
# dpkg-dev for the dependency list).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
output="$root/build/package"

packages=(cmake ninja-build g++ dpkg-dev)
source scripts/install-packages.sh
install_packages "${packages[@]}"

mkdir -p "$output"
echo "== Debian package"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_TESTS=OFF >/dev/null
cmake --build "$root/build/release"
(cd "$root/build/release" && cpack -G DEB -B "$output" >/dev/null)
rm -rf "$output/_CPack_Packages"

echo "== Windows zip"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
if [ -f "$toolchain" ] && [ -x "$root/scripts/build-windows.sh" ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  "$root/scripts/build-windows.sh" >/dev/null
  (cd "$root/build/windows" && cpack -G ZIP -B "$output" >/dev/null)
  rm -rf "$output/_CPack_Packages"
else
  echo "No Windows build at hand (it needs cmake/mingw-w64-x86_64.cmake, scripts/build-windows.sh and the"
  echo "mingw-w64 cross compiler, package g++-mingw-w64-x86-64): no zip this time."
fi

echo "== the web page"
"$root/scripts/build-web.sh" >/dev/null
rm -f "$output/kestro-web.zip"
rm -rf "$root/build/web-zip"
mkdir -p "$root/build/web-zip"
cp -r "$root/build/web" "$root/build/web-zip/kestro-web"
(cd "$root/build/web-zip" && cmake -E tar cf "$output/kestro-web.zip" --format=zip kestro-web)

echo "Packages in ${output#"$root/"}:"
ls -l "$output"
