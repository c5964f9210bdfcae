#!/usr/bin/env bash
# Installs the browser tests' npm packages (package-lock.json beside this script) into DEST, from
# npm's cache when it holds them, so that a run without network (a private namespace) still
# finds them; from the registry otherwise, unless --offline is given (the tests give it: without
# network npm would retry for over a minute). Does nothing when DEST already holds this lock's
# tree. Never runs install scripts: none of these packages needs one, and none may fetch a browser.
#
# usage: npm-install.sh [--offline] DEST
# Exit status 1 when npm is missing or the packages could not be had.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
offline=
if [ "${1:-}" = --offline ]; then offline=1; shift; fi
dest=$1

command -v npm >/dev/null || { echo "npm is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
# The stamp is written only once a tree is complete, so an interrupted install is started over.
if cmp -s "$here/package-lock.json" "$dest/installed-lock.json"; then
  exit 0
fi
rm -rf "$dest"
mkdir -p "$dest"
cp "$here/package.json" "$here/package-lock.json" "$dest/"
flags=(--ignore-scripts --no-audit --no-fund --silent)
if ! (cd "$dest" && npm ci --offline "${flags[@]}" >/dev/null 2>&1); then
  rm -rf "$dest/node_modules"
  if [ -n "$offline" ]; then
    echo "the browser tests' npm packages are not in npm's cache (scripts/setup.sh fetches them)" >&2
    exit 1
  fi
  (cd "$dest" && timeout 300 npm ci --prefer-offline "${flags[@]}" >/dev/null) || {
    rm -rf "$dest"
    echo "the browser tests' npm packages are neither in npm's cache nor reachable" >&2
    exit 1
  }
fi
cp "$here/package-lock.json" "$dest/installed-lock.json"
