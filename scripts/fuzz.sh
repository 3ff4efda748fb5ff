#!/usr/bin/env bash
# npm run fuzz -- TARGET SECONDS   run one libFuzzer target (e.g. open_archive_fuzz) for SECONDS
# npm run fuzz -- all SECONDS      run every target in turn (the CI smoke run)
# Targets are built with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/; each keeps its corpus in build-fuzz/corpus/TARGET, seeded
# from the third-party archives in test/fixtures/corpus and the checked-in seeds (fuzz/seeds/TARGET).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:?usage: npm run fuzz -- TARGET|all SECONDS}"
seconds="${2:-30}"
build="${ZARVIK_FUZZ_BUILD:-$root/build-fuzz}"
include="$(dirname "$(dirname "$(command -v node)")")/include/node"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZARVIK_FUZZ=ON -DZARVIK_TESTS=OFF \
  -DNODE_INCLUDE_DIR="$include" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "$target" = all ]; then
  cmake --build "$build" --parallel "$(nproc)" >/dev/null
  targets=$(cd "$root/fuzz" && ls *_fuzz.cpp | sed 's/\.cpp$//')
else
  cmake --build "$build" --parallel "$(nproc)" --target "$target" >/dev/null
  targets="$target"
fi

fixtures="$root/test/fixtures/corpus"
for t in $targets; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/fuzz/seeds/$t" ] && seeds+=("$root/fuzz/seeds/$t")
  case "$t" in
    open_archive_fuzz|entry_decode_fuzz) seeds+=("$fixtures/libarchive" "$fixtures/go" "$fixtures/security/yauzl/success") ;;
  esac
  echo "== $t for ${seconds}s"
  # A crash, leak or sanitizer report makes libFuzzer exit non-zero.
  log="$build/$t.log"
  status=0
  (cd "$build" && ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/$t" "$corpus" "${seeds[@]}" \
     -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=25 -print_final_stats=1) >"$log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+ +(DONE|INITED)' "$log" | tail -4 || true
  if [ "$status" -ne 0 ]; then
    tail -40 "$log"
    echo "== $t FAILED (exit $status); crash inputs are in $build"
    exit 1
  fi
done
