#!/usr/bin/env bash
# Makes docs/schism-pattern-editor.png, the README's picture: the converted
# demo song open in Schism Tracker's pattern editor.
#
#   scripts/screenshot.sh [OUTPUT.png]
#
# Builds kestro, converts demo/demo.pt3, starts Debian's Schism Tracker on it
# under a virtual X server (Xvfb) with no sound (SDL_AUDIODRIVER=dummy) and a
# scratch HOME (so no settings of yours are read or written), opens the
# pattern editor (F2, through xdotool), takes the screen (ImageMagick's
# import) and crops it to Schism's window. Not part of scripts/test.sh.
# Installs what it needs through apt-get when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
output=${1:-"$root/docs/schism-pattern-editor.png"}

packages=(cmake ninja-build g++ schism xvfb xdotool imagemagick)
source scripts/install-packages.sh
install_packages "${packages[@]}"

cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target kestro >/dev/null

scratch=$(mktemp -d)
xvfb_pid="" schism_pid=""
cleanup() {
  [ -z "$schism_pid" ] || kill "$schism_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/home"
"$root/build/release/kestro" "$root/demo/demo.pt3" "$scratch/demo.it" >/dev/null

# Xvfb picks a free display and writes its number to descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { cat "$scratch/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$scratch/display")"

(cd "$scratch" && HOME="$scratch/home" SDL_AUDIODRIVER=dummy exec schismtracker demo.it) \
  >"$scratch/schism.log" 2>&1 &
schism_pid=$!
window=""
for _ in $(seq 100); do
  window=$(xdotool search --class schism 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { cat "$scratch/schism.log"; echo "Schism Tracker's window did not appear"; exit 1; }
sleep 1                    # its first screen drawn
xdotool mousemove 0 0      # the pointer out of the picture
xdotool key F2             # the pattern editor
sleep 1

eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$output"
echo "Wrote ${output#"$root/"} (${WIDTH}x${HEIGHT})"
