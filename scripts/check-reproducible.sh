#!/usr/bin/env bash
# Builds the Debian package and the Windows zip twice from the commit checked out here, from two
# clones at different paths, at different clock times (the second three days ahead, through
# faketime) and under different umasks (022, 077), and requires the same bytes: packages and the
# SBOMs beside them. Prints the packages' SHA-256 and the time taken. Used by the packages stage.
# It builds HEAD: changes not committed are not in it (it says so).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "reproducible: the work tree has changes not committed; the builds are of $(git rev-parse --short HEAD)"

# Clones, builds and packages copy $1 under umask $2, with the command prefix in the rest.
build_copy() {
  local dir=$1 mask=$2
  shift 2
  git clone -q --no-local . "$dir"
  git -C "$dir" checkout -q --detach "$(git rev-parse HEAD)"
  (
    umask "$mask"
    cd "$dir"
    # The prefix (faketime) holds for everything the builds and CPack run.
    "$@" bash -c '
      set -euo pipefail
      source scripts/build-tree.sh
      build_tree --quiet build -DCMAKE_BUILD_TYPE=Release -DAPIDOC_BUILD_TESTS=OFF
      (cd build && cpack -G DEB >"$0.log" 2>&1) || { cat "$0.log"; exit 1; }
      build_tree --quiet build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
        -DAPIDOC_BUILD_TESTS=OFF
      (cd build-win && cpack -G ZIP >"$0.log" 2>&1) || { cat "$0.log"; exit 1; }' "$dir"
  )
}
build_copy "$work/a/apidoc-server" 022 env
build_copy "$work/b/a/longer/path/to/apidoc-server" 077 faketime '+3 days'

failures=0
for name in $(cd "$work/a/apidoc-server" && ls build/packages/* build-win/packages/*); do
  a=$work/a/apidoc-server/$name
  b=$work/b/a/longer/path/to/apidoc-server/$name
  if cmp -s "$a" "$b"; then
    case $name in *.spdx.json) ;; *) echo "reproducible: $(basename "$name") $(sha256sum <"$a" | cut -d' ' -f1), both builds" ;; esac
  else
    echo "FAIL: the two builds' $(basename "$name") differ"
    failures=$((failures + 1))
    # What differs, for a .deb: its members' listings.
    case $name in *.deb)
      diff <(dpkg-deb -c "$a"; ar tv "$a") <(dpkg-deb -c "$b"; ar tv "$b") | head -20 || true ;;
    esac
  fi
done
[ "$(cd "$work/b/a/longer/path/to/apidoc-server" && ls build/packages/* build-win/packages/* | wc -l)" = \
  "$(cd "$work/a/apidoc-server" && ls build/packages/* build-win/packages/* | wc -l)" ] ||
  { echo "FAIL: the two builds made other files"; failures=$((failures + 1)); }
echo "reproducible: two builds of the .deb and the zip in $((SECONDS - start)) s"
[ "$failures" = 0 ]
