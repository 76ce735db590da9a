#!/usr/bin/env bash
# What a user installs: install_test.sh CASE BUILD_DIR SOURCE_DIR
#   tree  cmake --install into a scratch prefix: every file in its place,
#         nothing else, and the installed programs working from there;
#   man   both manual pages rendered by man without a single warning, and
#         every message of the program explained in kestro.1;
#   deb   the .deb built by CPack, unpacked with dpkg -x into a scratch root:
#         its fields, the installed kestro on the demo module, its man page;
#   lintian  the same .deb through lintian: no error and no warning (exit 77,
#         a skip, when lintian is not installed);
#   zip   (BUILD_DIR the Windows build, KESTRO_WINDOWS_LAUNCHER the words that
#         start a Windows program) the Windows zip: its four files, README.txt
#         with CR LF line ends only, kestro-batch.exe from the unpacked folder
#         converting the demo module with the kestro.exe beside it.
set -euo pipefail
case_name=$1 build=$2 source=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Runs an installed kestro on the installed demo module and compares the IT
# module with what the build's kestro writes.
check_demo() {
  local bin=$1 demo=$2
  local out
  out=$("$bin/kestro" "$demo" "$scratch/demo.it" "$scratch/demo.txt") || fail "installed kestro failed: $out"
  [[ $out == *"Converting: $demo  OK"* ]] || fail "no OK from the installed kestro: $out"
  "$build/kestro" "$source/demo/demo.pt3" "$scratch/expected.it" >/dev/null
  cmp -s "$scratch/demo.it" "$scratch/expected.it" || fail "the installed kestro wrote other bytes"
  # kestro-batch finds the kestro installed beside it.
  mkdir -p "$scratch/songs/sub"
  cp "$demo" "$scratch/songs/sub/demo.pt3"
  "$bin/kestro-batch" "$scratch/songs" "$scratch/converted" >/dev/null || fail "installed kestro-batch failed"
  cmp -s "$scratch/converted/sub/demo.it" "$scratch/expected.it" || fail "installed kestro-batch: other bytes"
}

case $case_name in
tree)
  cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
  (cd "$scratch/prefix" && find . -type f | sort) >"$scratch/files"
  for expected in ./bin/kestro ./bin/kestro-batch ./share/man/man1/kestro.1.gz ./share/man/man1/kestro-batch.1.gz \
                  ./share/doc/kestro/README.md ./share/doc/kestro/docs/it-readers.md \
                  ./share/doc/kestro/examples/demo.pt3; do
    grep -qxF "$expected" "$scratch/files" || fail "$expected is not installed"
  done
  for expected in ./share/doc/kestro/copyright ./share/doc/kestro/changelog.gz ./share/lintian/overrides/kestro; do
    grep -qxF "$expected" "$scratch/files" || fail "$expected is not installed"
  done
  if grep -vE '^\./(bin/kestro(-batch)?|share/man/man1/kestro(-batch)?\.1\.gz|share/doc/kestro/.*|share/lintian/overrides/kestro)$' \
       "$scratch/files"; then
    fail "installed outside bin/, share/man/man1, share/doc/kestro and kestro's lintian override (above)"
  fi
  [ -x "$scratch/prefix/bin/kestro" ] && [ -x "$scratch/prefix/bin/kestro-batch" ] || fail "programs not executable"
  check_demo "$scratch/prefix/bin" "$scratch/prefix/share/doc/kestro/examples/demo.pt3"
  ;;
man)
  for page in kestro.1 kestro-batch.1; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$source/man/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
  done
  # ASCII and wide, so that every message stands whole on one line as printed.
  LC_ALL=C MANWIDTH=250 man -l "$source/man/kestro.1" 2>/dev/null >"$scratch/kestro.txt"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS ARGUMENTS "SAME FILE" MESSAGES "EXIT STATUS" EXAMPLES \
                 "AFTER CONVERTING"; do
    grep -qx "$section" "$scratch/kestro.txt" || fail "kestro.1 has no $section section"
  done
  # Every message in base/messages.h, the parts around its %s.
  mapfile -t messages < <(sed -n 's/^inline constexpr char [a-z_]*\[\] = *"\(.*\)";.*$/\1/p;
                                   s/^ *"\(Syntax: [^"]*\)\\n.*$/\1/p' "$source/base/messages.h")
  ((${#messages[@]} >= 10)) || fail "found only ${#messages[@]} messages in base/messages.h"
  for message in "${messages[@]}"; do
    message=${message//\\n/}
    message=${message//\\\"/\"}
    IFS=$'\x01' read -r -a parts <<<"${message//%s/$'\x01'}"
    for part in "${parts[@]}"; do
      part=$(echo "$part" | sed 's/^ *//; s/ *$//')
      [ -z "$part" ] || grep -qF -- "$part" "$scratch/kestro.txt" || fail "kestro.1 does not explain \"$part\""
    done
  done
  grep -qF "kestro-batch --jobs 4" "$scratch/kestro.txt" || fail "kestro.1 has no kestro-batch example"
  ;;
deb)
  cpack -G DEB -B "$scratch/package" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack failed"; }
  deb=$(ls "$scratch"/package/kestro_*_*.deb)
  fields=$(dpkg-deb --field "$deb" Package Version Section Depends)
  [[ $fields == *"Package: kestro"* && $fields == *"Section: sound"* ]] || fail "the package's fields: $fields"
  [[ $fields =~ Depends:[^$'\n']*libc6 ]] || fail "the package does not depend on libc6: $fields"
  dpkg -x "$deb" "$scratch/root"
  check_demo "$scratch/root/usr/bin" "$scratch/root/usr/share/doc/kestro/examples/demo.pt3"
  page=$(LC_ALL=C MANWIDTH=80 man -l "$scratch/root/usr/share/man/man1/kestro.1.gz" 2>&1 | tr -s " ")
  [[ $page == *"kestro - convert a ZX Spectrum Pro Tracker 3 module"* ]] || fail "no man page: $page"
  echo "$page" | head -n 12
  ;;
lintian)
  command -v lintian >/dev/null || { echo "lintian is not installed (Debian package lintian): skipped"; exit 77; }
  cpack -G DEB -B "$scratch/package" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack failed"; }
  # Errors and warnings only; lintian's note that it runs as root is no finding.
  status=0
  lintian --fail-on error,warning "$scratch"/package/kestro_*_*.deb >"$scratch/lintian.log" 2>&1 || status=$?
  findings=$(grep -v "running with root privileges" "$scratch/lintian.log" || true)
  [ "$status" -eq 0 ] && [ -z "$findings" ] || fail "lintian (exit $status): $findings"
  ;;
zip)
  linux_kestro=$4
  cmake --build "$build" --target readme_txt >/dev/null  # README.txt made afresh from the README
  cpack -G ZIP -B "$scratch/package" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack failed"; }
  zip=$(ls "$scratch"/package/kestro-*-windows-x86_64.zip)
  (cd "$scratch" && unzip -q "$zip")
  folder=$(basename "$zip" .zip)
  listing=$(cd "$scratch/$folder" && ls | sort | tr '\n' ' ')
  [ "$listing" = "README.txt demo.pt3 kestro-batch.exe kestro.exe " ] || fail "the zip holds: $listing"
  readme="$scratch/$folder/README.txt"
  tr -d '\r' <"$readme" | cmp -s - "$source/README.md" || fail "README.txt is not the README"
  [ "$(grep -c $'\r$' "$readme")" = "$(grep -c '' "$readme")" ] || fail "README.txt has lines without CR LF"
  # The unpacked programs: kestro-batch.exe runs the kestro.exe beside it.
  mkdir -p "$scratch/songs/a b"
  cp "$scratch/$folder/demo.pt3" "$scratch/songs/a b/Демо.pt3"
  read -r -a launcher <<<"${KESTRO_WINDOWS_LAUNCHER:-wine}"
  (cd "$scratch" && "${launcher[@]}" "$folder/kestro-batch.exe" songs converted >"$scratch/batch.out" 2>&1) ||
    { cat "$scratch/batch.out"; fail "kestro-batch.exe failed"; }
  "$linux_kestro" "$source/demo/demo.pt3" "$scratch/expected.it" >/dev/null
  cmp -s "$scratch/converted/a b/Демо.it" "$scratch/expected.it" ||
    fail "kestro-batch.exe did not write the demo's IT module: $(cat "$scratch/batch.out")"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "ok: $case_name"
