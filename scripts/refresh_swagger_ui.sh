#!/usr/bin/env bash
# Re-fetches the Swagger UI static distribution from npm, copies its web files into static/dist/,
# writes our index page (the package's page pointed at this server's "/swagger.json"), brings its
# license and notice texts into third_party/swagger-ui/ (outside the served tree) with those of
# the npm packages built into its scripts and stylesheet (resolved from swagger-ui's npm
# dependency tree as at the release date; scripts/swagger_ui_licenses.py, which also rewrites
# their part of THIRD-PARTY-NOTICES.txt and dist/debian/copyright), and rewrites the checksum
# manifest static.sha256. Needs npm, python3, tar, cmp and sha256sum.
#
# usage: scripts/refresh_swagger_ui.sh [VERSION]     (default 3.51.1)
set -euo pipefail
cd "$(dirname "$0")/.."

version=${1:-3.51.1}
dest=static/dist
texts=third_party/swagger-ui
manifest=static.sha256

# The distribution files we serve, as the package names them. Nothing else of the package
# (package.json, README.md, index.js, absolute-path.js) belongs in the served tree.
files=(
  favicon-16x16.png
  favicon-32x32.png
  oauth2-redirect.html
  swagger-ui-bundle.js
  swagger-ui-bundle.js.map
  swagger-ui-es-bundle-core.js
  swagger-ui-es-bundle-core.js.map
  swagger-ui-es-bundle.js
  swagger-ui-es-bundle.js.map
  swagger-ui-standalone-preset.js
  swagger-ui-standalone-preset.js.map
  swagger-ui.css
  swagger-ui.css.map
  swagger-ui.js
  swagger-ui.js.map
)

# The package's page loads a public demo document; ours loads the document this server serves.
demo_url='https://petstore.swagger.io/v2/swagger.json'
our_url='/swagger.json'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent "swagger-ui-dist@$version" >/dev/null)
tar -xzf "$work"/swagger-ui-dist-"$version".tgz -C "$work"
pkg=$work/package

# swagger-ui, of which swagger-ui-dist is the build: its dependencies are the packages built into
# the scripts.
mkdir "$work/ui"
(cd "$work" && npm pack --silent "swagger-ui@$version" >/dev/null)
tar -xzf "$work"/swagger-ui-"$version".tgz -C "$work/ui"
ui=$work/ui/package

# The license and notice texts. Older swagger-ui-dist packages (3.x) carry none: then they come
# from the swagger-ui package of the same version, once its built files are shown to be ours.
license_dir=$pkg
if [ ! -f "$pkg/LICENSE" ]; then
  license_dir=$ui
  shared=0
  for f in "${files[@]}"; do
    [ -f "$license_dir/dist/$f" ] || continue
    cmp -s "$pkg/$f" "$license_dir/dist/$f" || { echo "refresh: swagger-ui $version's dist/$f differs" >&2; exit 1; }
    shared=$((shared + 1))
  done
  [ "$shared" -gt 5 ] || { echo "refresh: swagger-ui $version shares only $shared files with the distribution" >&2; exit 1; }
fi
[ -f "$license_dir/LICENSE" ] || { echo "refresh: no LICENSE in either package" >&2; exit 1; }

for f in "${files[@]}" index.html; do
  [ -f "$pkg/$f" ] || { echo "refresh: the package has no $f" >&2; exit 1; }
done
if [ "$(grep -c -F "url: \"$demo_url\"" "$pkg/index.html")" != 1 ]; then
  echo "refresh: the package's index.html no longer names $demo_url once; update this script" >&2
  exit 1
fi

rm -rf "$dest"
mkdir -p "$dest"
for f in "${files[@]}"; do
  cp "$pkg/$f" "$dest/$f"
done
sed "s|url: \"$demo_url\"|url: \"$our_url\"|" "$pkg/index.html" >"$dest/index.html"

rm -rf "$texts"
mkdir -p "$texts"
for f in LICENSE NOTICE; do
  [ ! -f "$license_dir/$f" ] || cp "$license_dir/$f" "$texts/$f"
done

# The versions the scripts were built with: swagger-ui's dependency tree (development tools
# included, since webpack adds its own code and Node's polyfills) as npm resolved it on the day.
released=$(npm view "swagger-ui@$version" time --json |
  python3 -c 'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "$version")
(cd "$ui" && npm install --package-lock-only --ignore-scripts --no-audit --no-fund --silent \
  --before="$released" >/dev/null)
scripts/swagger_ui_licenses.py collect "$ui/package-lock.json" "$version" "$released"

# Paths relative to the repository root, sorted, so that `sha256sum -c static.sha256` works there.
find static "$texts" -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum >"$manifest"
echo "refresh: swagger-ui-dist $version in $dest, texts in $texts ($(wc -l <"$manifest") files), manifest $manifest"
