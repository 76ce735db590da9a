#!/usr/bin/env bash
# Throughput of kestro-batch against the plainest shell pipeline that does the
# same conversions: `find … | xargs -P N kestro`, both with N jobs.
#
#   scripts/batch-throughput.sh [JOBS [COPIES [ROUNDS]]]
#
# Copies the real modules of ../shared/corpus/real COPIES times (default 100:
# 10,000 modules from the corpus of 100) into a nested tree under /tmp, then
# converts it ROUNDS times (default 3) each way, alternating, and prints
# modules per second and the ratio. kestro-batch runs under a pseudo-terminal
# (`script`), so that its progress line is drawn as a user sees it. The tree
# and the outputs are removed at the end. Not part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${1:-$(nproc)}
copies=${2:-100}
rounds=${3:-3}
corpus="$root/../shared/corpus/real"
[ -d "$corpus" ] || { echo "no corpus at $corpus"; exit 1; }

cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target kestro kestro-batch >/dev/null
kestro="$root/build/release/kestro"
batch="$root/build/release/kestro-batch"

work=$(mktemp -d /tmp/kestro-throughput-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "Copying the corpus $copies times into $work/source"
for ((copy = 0; copy < copies; copy++)); do
  folder="$work/source/set-$((copy / 10))/copy-$copy"
  mkdir -p "$folder"
  cp "$corpus"/*.pt3 "$folder"/
done
modules=$(find "$work/source" -iname '*.pt3' | wc -l)
echo "$modules modules, $jobs jobs, $rounds rounds"

seconds() { date +%s.%N; }
batch_round() {
  rm -rf "$work/out-batch"
  local start end
  start=$(seconds)
  script -qec "'$batch' --jobs $jobs '$work/source' '$work/out-batch'" /dev/null >/dev/null || true
  end=$(seconds)
  echo "$end - $start" | bc
}
xargs_round() {
  rm -rf "$work/out-xargs"
  # The output folders are made first; the pipeline then only converts.
  (cd "$work/source" && find . -type d -printf "$work/out-xargs/%P\0" | xargs -0 mkdir -p)
  local start end
  start=$(seconds)
  (cd "$work/source" && find . -iname '*.pt3' -printf '%P\0' |
     xargs -0 -P "$jobs" -I{} "$kestro" {} "$work/out-xargs/{}.it" >/dev/null) || true
  end=$(seconds)
  echo "$end - $start" | bc
}

batch_times=() xargs_times=()
for ((round = 1; round <= rounds; round++)); do
  b=$(batch_round)
  x=$(xargs_round)
  batch_times+=("$b") xargs_times+=("$x")
  printf 'round %d: kestro-batch %.2f s (%.0f modules/s), xargs %.2f s (%.0f modules/s), ratio %.3f\n' \
    "$round" "$b" "$(echo "$modules / $b" | bc -l)" "$x" "$(echo "$modules / $x" | bc -l)" \
    "$(echo "$x / $b" | bc -l)"
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
mb=$(median "${batch_times[@]}")
mx=$(median "${xargs_times[@]}")
printf 'median: kestro-batch %.0f modules/s, xargs -P %d %.0f modules/s: kestro-batch at %.3f x the pipeline\n' \
  "$(echo "$modules / $mb" | bc -l)" "$jobs" "$(echo "$modules / $mx" | bc -l)" "$(echo "$mx / $mb" | bc -l)"
