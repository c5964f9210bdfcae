#!/usr/bin/env bash
# Installs, once, the Debian packages that building and testing need, and the browser tests' npm
# packages (into the build tree, build/ or $BUILD_DIR); with the argument "program", only the
# Debian packages that building the program needs. Safe to run again: it only calls apt-get when
# something is missing, and npm when tests/browser/package-lock.json has changed.
set -euo pipefail

packages=(
  g++ cmake make            # the build
  libboost1.81-dev          # Beast and Asio, header-only
  python3                   # the build's SBOM (scripts/sbom.py)
)
[ "${1:-}" = program ] || packages+=(
  libgtest-dev              # the unit and end-to-end tests
  chromium firefox-esr      # the browser tests of the front end
  unicode-data              # UnicodeData.txt, to check the generated lower-case table
  curl                      # talking HTTP from scripts
  g++-mingw-w64-x86-64-posix wine wine64  # the Windows build and running its tests
  wixl                      # the Windows installer
  python3-pefile            # reading the .exe's version resource back
  python3-jsonschema        # the SBOMs' check against the SPDX schema
  faketime                  # the packages built again at another clock time
  python3                   # the load and fault runs (tests/load)
  clang-format              # the format check of the sources
  dpkg-dev man-db systemd unzip  # the packages: their dependencies, the manual page, the unit, the zip
  lintian                   # the Debian packages' check
  g++-aarch64-linux-gnu qemu-user-static file  # the arm64 build, its tests under emulation
  # The service run live: a Debian root booted in a container, reached in its own network. No
  # recommends: systemd-container's would change this machine's name resolution.
  mmdebstrap systemd-container iproute2 procps
  iptables                  # clients that vanish without a word (tests/load/dead_peers.py)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Node and npm from Debian unless the machine has its own (a newer Node from elsewhere would
# conflict with Debian's npm package): they drive the browsers in the browser tests.
if [ "${1:-}" != program ] && ! { command -v node && command -v npm; } >/dev/null; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests' npm packages, where the tests look for them, so that they need no network
# when they run (in a private namespace, for instance). Without them those tests are skipped.
if [ "${1:-}" != program ]; then
  (cd "$(dirname "$0")/.." && tests/browser/npm-install.sh "${BUILD_DIR:-build}/browser-npm") ||
    echo "setup: the browser tests that need npm's packages will be skipped"
fi
