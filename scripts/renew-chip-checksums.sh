#!/usr/bin/env bash
# Renews the /s golden checksums in tests/e2e/corpus_checksums.h (the IT
# module of `kestro /s` for every corpus module, and the /v + /s run) from
# the kestro given, after a change to the chip sounds that is meant to move
# them. The plain entries (IT module and report without /s) are left as they
# are: they must not move. Usage:
#   scripts/renew-chip-checksums.sh build/test/kestro
set -euo pipefail
cd "$(dirname "$0")/.."
kestro=$(realpath "${1:?usage: $0 path/to/kestro}")
header=tests/e2e/corpus_checksums.h
corpus=../shared/corpus/real
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

entry() {  # module it-file
  printf '    {"%s", %7d, "%s"},\n' "$1" "$(stat -c %s "$2")" "$(sha256sum "$2" | cut -d' ' -f1)"
}

modules=$(sed -n '/corpus_chip_checksums\[\] = {/,/^};/p' "$header" | grep -o '"[0-9a-f]*\.pt3"' | tr -d '"')
{
  for m in $modules; do
    "$kestro" /s "$corpus/$m" "$work/m.it" >/dev/null
    entry "$m" "$work/m.it"
  done
} >"$work/entries"

option=$(grep -o 'chip_volumes_option\[\] = "[^"]*"' "$header" | sed 's/.*= "//; s/"$//')
volumes_module=$(grep -o 'chip_volumes_module\[\] = "[^"]*"' "$header" | sed 's/.*= "//; s/"$//')
"$kestro" "$option" /s "$corpus/$volumes_module" "$work/v.it" >/dev/null
v_size=$(stat -c %s "$work/v.it")
v_sha=$(sha256sum "$work/v.it" | cut -d' ' -f1)

python3 - "$header" "$work/entries" "$v_size" "$v_sha" <<'PY'
import re, sys
header, entries, v_size, v_sha = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
text = open(header).read()
body = open(entries).read()
text = re.sub(r'(corpus_chip_checksums\[\] = \{\n)(.*?)(\n\};)',
              lambda m: m.group(1) + body.rstrip('\n') + m.group(3), text, count=1, flags=re.S)
text = re.sub(r'(chip_volumes_module, )\d+(, ")[0-9a-f]+(")',
              lambda m: m.group(1) + v_size + m.group(2) + v_sha + m.group(3), text, count=1)
open(header, 'w').write(text)
PY
git --no-pager diff --stat -- "$header"
