#!/usr/bin/env bash
# Packs zarvik as a user gets it, installs the tarball into a new empty project
# (no registry involved: the package has no runtime dependencies) and runs the
# README's examples against the installed copy.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

tarball="$(cd "$root" && npm pack --silent --pack-destination "$work" | tail -n 1)"
echo "== packed $tarball: $(tar tzf "$work/$tarball" | wc -l) files"
if tar tzf "$work/$tarball" | grep -E '^package/(build|test|bench|fuzz|\.cache|node_modules)/'; then
  echo "the tarball carries files a user does not need" >&2
  exit 1
fi

mkdir -p "$work/app"
cd "$work/app"
npm init -y >/dev/null
npm install --offline --no-audit --no-fund --loglevel=error "$work/$tarball"
node "$root/scripts/readme-examples.js" "$root/README.md" "$work/app"
echo "== README examples passed against the installed package"
