#!/usr/bin/env bash
# Runs a command (npm install, npm test, npm run bench, ...) with a Node.js
# that zarvik supports first on PATH: the running one when it has Node-API 10
# (Node.js >= 22.14), otherwise Node.js 24 fetched once from the npm registry
# into .cache/node (scripts/fetch-node.sh), the way a toolchain line works.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if ! command -v node >/dev/null 2>&1 || ! node -e 'process.exit(Number(process.versions.napi) >= 10 ? 0 : 1)'; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "zarvik: no npm to fetch Node.js 24 with; install Node.js >= 22.14 (or any Node.js with npm)" >&2
    exit 1
  fi
  have="$(command -v node >/dev/null 2>&1 && node --version || echo none)"
  bin="$("$root/scripts/fetch-node.sh" 24)"
  echo "zarvik: Node.js $have is older than 22.14; using $("$bin/node" --version) from .cache/node" >&2
  export PATH="$bin:$PATH"
fi
exec "$@"
