#!/usr/bin/env bash
# npm run fuzz -- TARGET SECONDS   run one libFuzzer target (e.g. open_archive_fuzz) for SECONDS
# npm run fuzz -- all SECONDS      run every target in turn (the CI smoke run)
# npm run fuzz -- --arm64 all SECONDS
#                                  the same, cross-built for linux-arm64-gnu and
#                                  run under qemu-aarch64 (the NEON, CRC32 and
#                                  PMULL forms against the portable ones)
# Targets are built with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/ (build-fuzz-arm64/); each keeps its corpus in build-fuzz/corpus/TARGET, seeded
# from the third-party archives in test/fixtures/corpus and the checked-in seeds (fuzz/seeds/TARGET).
# The arm64 run needs Debian's libclang-rt-14-dev:arm64 (libFuzzer and the
# sanitizer runtimes for arm64) beside the cross build's packages; its
# compression libraries are the static arm64 builds of
# scripts/build-prebuilt.sh --deps-only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
arm64=0
if [ "${1:-}" = --arm64 ]; then
  arm64=1
  shift
fi
target="${1:?usage: npm run fuzz -- [--arm64] TARGET|all SECONDS}"
seconds="${2:-30}"
include="$(dirname "$(dirname "$(command -v node)")")/include/node"

if [ "$arm64" = 1 ]; then
  build="${ZARVIK_FUZZ_BUILD:-$root/build-fuzz-arm64}"
  # Leak checking needs ptrace-like stack walking that user-mode emulation
  # does not give; address and undefined-behaviour checks work.
  run=(qemu-aarch64)
  leaks=0
  # Emulation is some ten times slower: a unit may take longer.
  unit_timeout=250
  # zlib, libbz2, libzstd and ISA-L: the static arm64 builds the arm64 test
  # build and the prebuilt addon link, made from Debian's sources, so no
  # arm64 -dev package of theirs is needed (and none can sit beside the x64
  # libisal-dev).
  bash "$root/scripts/build-prebuilt.sh" --deps-only linux-arm64-gnu
  deps="${ZARVIK_PREBUILT_BUILD_DIR:-$root/build-prebuilt}/arm64/deps"
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu-clang.cmake" \
    -DZARVIK_FUZZ=ON -DZARVIK_TESTS=OFF -DNODE_INCLUDE_DIR="$include" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_PREFIX_PATH="$deps" >/dev/null
else
  build="${ZARVIK_FUZZ_BUILD:-$root/build-fuzz}"
  run=()
  leaks=1
  unit_timeout=25
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZARVIK_FUZZ=ON -DZARVIK_TESTS=OFF \
    -DNODE_INCLUDE_DIR="$include" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if [ "$target" = all ]; then
  cmake --build "$build" --parallel "${ZARVIK_JOBS:-$(nproc)}" >/dev/null
  targets=$(cd "$root/fuzz" && ls *_fuzz.cpp | sed 's/\.cpp$//')
else
  cmake --build "$build" --parallel "${ZARVIK_JOBS:-$(nproc)}" --target "$target" >/dev/null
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
  (cd "$build" && ASAN_OPTIONS=detect_leaks=$leaks "${run[@]}" "$build/fuzz/$t" "$corpus" "${seeds[@]}" \
     -max_total_time="$seconds" -rss_limit_mb=4096 -timeout="$unit_timeout" -print_final_stats=1) >"$log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+ +(DONE|INITED)' "$log" | tail -4 || true
  if [ "$status" -ne 0 ]; then
    tail -40 "$log"
    echo "== $t FAILED (exit $status); crash inputs are in $build"
    exit 1
  fi
done
