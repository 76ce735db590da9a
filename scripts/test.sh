#!/usr/bin/env bash
# Builds and runs the whole test suite, installing what it needs:
#   1. the ordinary build and every test (ctest), then the binary tests again
#      against the statically linked Release kestro;
#   2. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. every test binary of step 1 under valgrind, the kestro runs they start too;
#   4. two minutes of fuzzing the whole conversion, from a fixed seed;
#   5. the Windows build, tested under wine;
#   6. the web page (scripts/build-web.sh) in headless chromium (label web).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

# Debian packages the build and the tests use.
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev libopenmpt-dev libxmp-dev
          clang libclang-rt-14-dev valgrind
          zlib1g-dev)
# The chip sounds (/s): libmikmod and libmodplug join the IT readers.
packages+=(libmikmod-dev libmodplug-dev)
# kestro-batch, installing and packages: the manual pages rendered by man,
# the .deb's dependencies found by dpkg-shlibdeps and checked by lintian, the
# Windows zip unpacked.
packages+=(man-db dpkg-dev unzip lintian)
# The Windows build and its tests: the mingw-w64 cross compiler, wine, and
# GoogleTest's sources for the cross-compiled unit tests.
packages+=(g++-mingw-w64-x86-64 wine wine64 googletest)
# The web page: Emscripten, and the browser its tests drive.
packages+=(emscripten chromium chromium-driver python3-selenium)
source scripts/install-packages.sh
install_packages "${packages[@]}"

echo "== build and test"
# The kestro of this build links the C library as a shared one (KESTRO_STATIC
# off): valgrind, in step 3, cannot follow a static C library's start-up.
# The Windows runs of the binary tests come in step 5.
cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_BENCH=ON \
  -DKESTRO_STATIC=OFF -DKESTRO_WINDOWS_EXE= -DKESTRO_WEB_PAGE=
cmake --build "$root/build/test" -j "$jobs"
ctest --test-dir "$root/build/test" --output-on-failure -j "$jobs"

# The kestro that is installed and packaged: Release, its runtimes linked in.
# The tests that start the program run against it too.
echo "== the binary tests against the statically linked Release kestro"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$jobs" --target kestro
for binary in e2e/e2e_tests faults/fault_tests report/report_tests; do
  echo "-- ${binary#*/} against build/release/kestro"
  (cd "$root/build/test/tests/$(dirname "$binary")" &&
   KESTRO_TEST_PROGRAM="$root/build/release/kestro" "./$(basename "$binary")" --gtest_brief=1)
done

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build/sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRO_SANITIZE=ON
cmake --build "$root/build/sanitize" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build/sanitize" --output-on-failure -j "$jobs"

# Valgrind sees what the sanitizers cannot: the uninstrumented optimised
# build and reads of uninitialised memory. Each kestro run that a test starts
# is traced too; an error there exits with 99, which no test expects.
echo "== test binaries under valgrind"
# Every binary that ctest runs, each run once whole.
# The "packaging" tests run shell scripts (cmake --install, cpack, man), and
# the "web" tests a browser, not test binaries.
mapfile -t test_binaries < <(ctest --test-dir "$root/build/test" -N -V -LE 'packaging|web' |
                             sed -n 's/^[0-9]*: Test command: \([^ ]*\).*/\1/p' | sort -u)
for binary in "${test_binaries[@]}"; do
  echo "-- valgrind ${binary#"$root/"}"
  (cd "$(dirname "$binary")" &&
   valgrind -q --vgdb=no --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
     --trace-children=yes "$binary" --gtest_brief=1)
done

# Any crash, leak, sanitizer report, timeout or memory blow-up fails the run;
# the input that caused it is kept under build/fuzz/findings/.
echo "== fuzz the conversion for two minutes"
cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRO_FUZZ=ON -DKESTRO_TESTS=OFF
cmake --build "$root/build/fuzz" -j "$jobs"
fuzz_corpus=$(mktemp -d)
trap 'rm -rf "$fuzz_corpus"' EXIT
mkdir -p "$root/build/fuzz/findings"
fuzz_log="$root/build/fuzz/fuzz.log"
if ! "$root/build/fuzz/fuzz/kestro_fuzz" -seed=1 -max_total_time=120 -timeout=5 -rss_limit_mb=2048 -max_len=16500 \
     -dict="$root/fuzz/pt3.dict" -artifact_prefix="$root/build/fuzz/findings/" -print_final_stats=1 \
     "$fuzz_corpus" "$root/build/fuzz/fuzz/seeds" >"$fuzz_log" 2>&1; then
  tail -n 100 "$fuzz_log"
  echo "Fuzzing failed; the input is under build/fuzz/findings/, the whole log in build/fuzz/fuzz.log."
  exit 1
fi
grep -E "INITED|DONE|^stat::" "$fuzz_log"

# kestro.exe for 64-bit Windows (scripts/build-windows.sh), tested under wine
# in a fresh prefix of its own, with one wine server kept for the whole pass
# (it ends itself 30 seconds after the last program): the unit tests
# cross-compiled and run under wine, then the native build's tests that start
# the program once more against kestro.exe (label windows): command lines,
# same-file refusals and faults, the Windows names, devices and outputs, the
# import list, kestro-batch.exe and the zip, and every corpus module against
# the native build. Skips say why; the corpus comparison prints its count.
echo "== the Windows build, tested under wine"
windows_start=$SECONDS
"$root/scripts/build-windows.sh"
wine_prefix="$root/build/wine/prefix"
rm -rf "$wine_prefix"
mkdir -p "$wine_prefix"
export WINEPREFIX="$wine_prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p30
wine wineboot -i >/dev/null 2>&1
wine_run="env WINEPREFIX=$wine_prefix WINEDEBUG=-all wine"
cmake -S "$root" -B "$root/build/windows-tests" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_TESTS=ON "-DCMAKE_CROSSCOMPILING_EMULATOR=${wine_run// /;}"
cmake --build "$root/build/windows-tests" -j "$jobs"
ctest --test-dir "$root/build/windows-tests" --output-on-failure -j "$jobs"
cmake -S "$root" -B "$root/build/test" -DKESTRO_WINDOWS_EXE="$root/build/windows/kestro.exe" \
  -DKESTRO_WINDOWS_LAUNCHER="$wine_run"
cmake --build "$root/build/test" -j "$jobs"
ctest --test-dir "$root/build/test" -L windows --output-on-failure -j "$jobs"
for log in "$root/build/windows-tests/Testing/Temporary/LastTest.log" "$root/build/test/Testing/Temporary/LastTest.log"; do
  sed -n -e '/: Skipped$/{n;s/^/skipped: /p}' -e '/^Windows against native/p' -e '/^kestro.exe: /p' "$log"
done
# The server ends itself 30 s after the last program; on a slow machine it may
# have done so already, which wineserver -k reports as a failure.
wineserver -k 2>/dev/null || true
echo "The Windows pass took $((SECONDS - windows_start)) s."

# The page built with Emscripten and driven in headless chromium: a clean
# load from its own origin, the demo and the corpus converted byte for byte
# as the native kestro converts them, the bad inputs, the IT player, the
# chip's render against the same render run natively, the screenshot
# (docs/web-page.png).
echo "== the web page in a browser"
web_start=$SECONDS
"$root/scripts/build-web.sh"
cmake -S "$root" -B "$root/build/test" -DKESTRO_WEB_PAGE="$root/build/web" >/dev/null
cmake --build "$root/build/test" -j "$jobs"
ctest --test-dir "$root/build/test" -L web --output-on-failure -j "$jobs"
echo "The web pass took $((SECONDS - web_start)) s."
