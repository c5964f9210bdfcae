#!/usr/bin/env bash
# Re-fetches the Swagger UI static distribution from npm, copies its web files into static/dist/,
# writes our index page (the package's page pointed at this server's "/swagger.json") and rewrites
# the checksum manifest static.sha256. Needs npm, tar and sha256sum.
#
# usage: scripts/refresh_swagger_ui.sh [VERSION]     (default 3.51.1)
set -euo pipefail
cd "$(dirname "$0")/.."

version=${1:-3.51.1}
dest=static/dist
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

# Paths relative to the repository root, sorted, so that `sha256sum -c static.sha256` works there.
find static -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum >"$manifest"
echo "refresh: swagger-ui-dist $version in $dest ($(wc -l <"$manifest") files), manifest $manifest"
