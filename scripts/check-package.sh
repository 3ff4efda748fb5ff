#!/usr/bin/env bash
# Packs zarvik as a user gets it (npm pack builds the static prebuilt addon
# first, see build-prebuilt.sh), then installs the tarball into new empty
# projects (no registry involved: the package has no runtime dependencies)
# with no compiler, CMake or make on PATH: once with install scripts (which
# must pick the prebuilt addon) and once with --ignore-scripts (where lib/index.js
# finds it by itself). The examples of the README and docs/ run against each
# installed copy.
# The Node on PATH installs and runs: for arm64, put the folder printed by
# scripts/fetch-node.sh MAJOR arm64 first on PATH (its node runs under qemu).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Usage: check-package.sh [TARBALL]: packs the checkout unless given a tarball
# (CI packs once and installs the same file under every Node line).
if [ -n "${1:-}" ]; then
  cp "$1" "$work/"
  tarball="$(basename "$1")"
else
  tarball="$(cd "$root" && npm pack --silent --pack-destination "$work" | tail -n 1)"
fi
listing="$(tar tzf "$work/$tarball")"
echo "== packed $tarball: $(wc -l <<<"$listing") files"
if grep -E '^package/(build[^/]*|test|bench|fuzz|\.cache|node_modules)/' <<<"$listing"; then
  echo "the tarball carries files a user does not need" >&2
  exit 1
fi
# Every file package.json points at is carried: main, types, each export, and
# each subpath folder's package.json with the files it names (what resolvers
# that ignore the exports read).
pointed="$(node - "$root" <<'EOF'
const path = require('node:path');
const root = process.argv[2];
const pkg = require(path.join(root, 'package.json'));
const files = new Set();
const add = (file) => files.add(path.posix.normalize(file));
const walk = (target) => (typeof target === 'string' ? add(target) : Object.values(target).forEach(walk));
add(pkg.main);
add(pkg.types);
walk(pkg.exports);
for (const key of Object.keys(pkg.exports)) {
  const folder = key.slice(2);
  if (folder === '' || folder === 'package.json') continue;
  const sub = require(path.join(root, folder, 'package.json'));
  [`${folder}/package.json`, path.posix.join(folder, sub.main), path.posix.join(folder, sub.types)].forEach(add);
}
console.log([...files].join('\n'));
EOF
)"
for file in $pointed; do
  if ! grep -qx "package/$file" <<<"$listing"; then
    echo "the tarball carries no $file, which package.json points at" >&2
    exit 1
  fi
done
addon="$(node -p "require('$root/lib/addon-name.js').addonFileName()")"
echo "== installing under Node $(node -p 'process.version + " " + process.arch')"
for carried in "$addon" zarvik.linux-x64-gnu.node zarvik.linux-arm64-gnu.node; do
  if ! grep -qx "package/prebuilds/$carried" <<<"$listing"; then
    echo "the tarball carries no prebuilds/$carried" >&2
    exit 1
  fi
done

# A PATH with node, npm, the shell npm runs scripts with and what the examples
# use (bash, npx, cat, head), and no build tools.
tools="$work/tools"
mkdir -p "$tools"
for tool in node npm npx sh bash cat head; do ln -s "$(command -v "$tool")" "$tools/$tool"; done
for tool in cmake c++ g++ gcc cc clang++ make ninja; do
  if PATH="$tools" command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is reachable on the restricted PATH" >&2
    exit 1
  fi
done

for mode in scripts ignore-scripts; do
  app="$work/app-$mode"
  mkdir -p "$app"
  cd "$app"
  PATH="$tools" npm init -y >/dev/null
  flags=(--offline --no-audit --no-fund --loglevel=error --foreground-scripts)
  [ "$mode" = ignore-scripts ] && flags+=(--ignore-scripts)
  start=$SECONDS
  PATH="$tools" npm install "${flags[@]}" "$work/$tarball" | tee "$work/install-$mode.log"
  echo "== installed with $mode in $((SECONDS - start)) s, no compiler on PATH"
  if [ "$mode" = scripts ] && ! grep -q 'using the prebuilt addon' "$work/install-$mode.log"; then
    echo "the install script did not pick the prebuilt addon" >&2
    exit 1
  fi
  if [ -e "$app/node_modules/zarvik/$addon" ]; then
    echo "an addon was built or copied into the package root: expected the prebuilt one" >&2
    exit 1
  fi
  if ! PATH="$tools" node -e "process.exit(require('zarvik').init[Symbol.for('zarvik.testHooks')] === undefined ? 0 : 1)"; then
    echo "the installed addon carries the test hooks" >&2
    exit 1
  fi
  PATH="$tools" node "$root/scripts/readme-examples.js" "$root/README.md" "$root"/docs/*.md "$app"
  echo "== the examples of the README and docs/ passed against the package installed with $mode"
done
