#!/usr/bin/env bash
# The house rules a machine can check: the tree is formatted as .clang-format
# says, and clang-tidy (the checks in .clang-tidy) finds nothing in our own
# sources. `scripts/lint.sh --fix` formats the tree in place instead of
# failing on drift. Needs clang-format and clang-tidy (Debian's clang-format,
# clang-tidy) and a Node.js with its headers for the compile commands.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -E '^(src|test/native|fuzz|bench)/')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${sources[@]}"
  exit 0
fi

status=0
echo "== clang-format: ${#sources[@]} files"
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "lint: format drift; run scripts/lint.sh --fix" >&2
  status=1
fi

# clang-tidy reads the compile commands of an ordinary configure (tests
# included, so their sources are checked with the right flags).
build="${ZARVIK_LINT_BUILD_DIR:-$root/build-lint}"
prefix="$(dirname "$(dirname "$(command -v node)")")"
cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DNODE_INCLUDE_DIR="$prefix/include/node" -DZARVIK_ADDON_NAME=zarvik-lint \
  -DZARVIK_TESTS=ON -DZARVIK_TEST_HOOKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "== clang-tidy over src/"
if ! run-clang-tidy -p "$build" -j "$(nproc)" -quiet "$root/src/" >"$build/tidy.log" 2>&1; then
  sed 's/\x1b\[[0-9;]*m//g' "$build/tidy.log" | grep -E '(error|warning): ' | sort -u >&2
  echo "lint: clang-tidy findings (full log: $build/tidy.log)" >&2
  status=1
fi
exit "$status"
