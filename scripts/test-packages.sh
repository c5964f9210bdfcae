#!/usr/bin/env bash
# The packages stage: makes the Debian package from build/ and the Windows zip from build-win/
# (the builds of the earlier stages; a missing one is made here), then
#  - checks what a plain `cmake --install` puts where;
#  - checks the SBOMs in and beside the packages against the SPDX 2.3 schema and for the packages
#    they must name (scripts/sbom.py check; broken copies must fail);
#  - builds the .deb and the zip twice more, from clones at two paths, at two clock times and
#    under two umasks, and requires the same bytes (scripts/check-reproducible.sh);
#  - checks the package's files, dependencies and conffile, and that lintian finds no error or
#    warning in it;
#  - installs it with dpkg, runs the installed /usr/bin/apidoc-server on the installed descriptor
#    and compares what it serves with what the build tree's program serves, byte for byte;
#  - checks that man finds the page and systemd-analyze accepts the unit;
#  - shows that a user's descriptor survives installing and reinstalling;
#  - removes the package (only the conffile stays) and purges it (nothing stays);
#  - unpacks the zip and runs its .exe under Wine on the example, compared the same way;
#  - installs the .msi under Wine (it must install the zip's files), runs the installed program,
#    upgrades it by a later version, and uninstalls it (nothing stays).
# Needs root, as dpkg does; refuses to run where apidoc-server is already installed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
start=$SECONDS
build=${BUILD_DIR:-build}
win=${WIN_BUILD_DIR:-build-win}
package=apidoc-server
conffile=/etc/apidoc-server/application.xml

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv '^unknown ok not-installed$'; then
  echo "packages: $package is installed here already; remove it first (dpkg --purge $package)" >&2
  exit 1
fi

work=$(mktemp -d)
installed=0
source scripts/wine-prefix.sh
cleanup() {
  [ "$installed" = 0 ] || dpkg --purge "$package" >/dev/null 2>&1 || true
  wine_prefix_stop
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Files (not folders) of the .deb, as dpkg-deb lists them, sorted.
deb_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' | sort; }

# --- Build the packages. CPack builds whatever of the tree is out of date first.
source scripts/build-tree.sh
build_tree --if-missing --configure-only "$build" -DCMAKE_BUILD_TYPE=Release -DAPIDOC_BUILD_TESTS=OFF
build_tree --if-missing --configure-only "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DAPIDOC_BUILD_TESTS=OFF
rm -rf "$build/packages" "$win/packages"
(cd "$build" && cpack -G DEB >/dev/null)
(cd "$win" && cpack -G ZIP >/dev/null)
build_tree --if-missing --quiet "$win" --target msi
deb=$(echo "$build"/packages/"$package"_*_amd64.deb)
zip=$(echo "$win"/packages/"$package"-*-win64.zip)
msi=${zip%.zip}.msi
[ -f "$deb" ] && [ -f "$zip" ] && [ -f "$msi" ] || { echo "packages: no $deb, $zip or $msi" >&2; exit 1; }

# --- A plain `cmake --install` from source: the program, documents and page, no service.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort) >"$work/prefix-files"
diff -u - "$work/prefix-files" <<'EOF_PREFIX' || fail "cmake --install's files differ from the expected list"
bin/apidoc-server
share/doc/apidoc-server/LICENSE
share/doc/apidoc-server/README.md
share/doc/apidoc-server/THIRD-PARTY-NOTICES.txt
share/doc/apidoc-server/apidoc-server.spdx.json
share/doc/apidoc-server/examples/shop.xml
share/man/man1/apidoc-server.1.gz
EOF_PREFIX

# --- What the package holds and needs.
deb_files "$deb" >"$work/files"
diff -u - "$work/files" <<'EOF_FILES' || fail "the package's files differ from the expected list"
/etc/apidoc-server/application.xml
/usr/bin/apidoc-server
/usr/lib/systemd/system/apidoc-server.service
/usr/share/doc/apidoc-server/LICENSE
/usr/share/doc/apidoc-server/README.md
/usr/share/doc/apidoc-server/THIRD-PARTY-NOTICES.txt
/usr/share/doc/apidoc-server/apidoc-server.spdx.json
/usr/share/doc/apidoc-server/changelog.Debian.gz
/usr/share/doc/apidoc-server/copyright
/usr/share/doc/apidoc-server/examples/shop.xml
/usr/share/lintian/overrides/apidoc-server
/usr/share/man/man1/apidoc-server.1.gz
EOF_FILES
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture $(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
[ "$(echo "$depends" | tr ',' '\n' | sed 's/^ *//' | sort | paste -sd ' ')" = \
  "libc6 (>= 2.34) libgcc-s1 (>= 3.0) libstdc++6 (>= 11)" ] || fail "Depends: $depends"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)" = "$conffile" ] || fail "conffiles"
lintian --fail-on error,warning "$deb" || fail "lintian finds errors or warnings in $(basename "$deb")"

# --- The SBOMs: the one each package ships and the one beside it, valid SPDX 2.3 naming what the
# build put in: the program, Boost of the headers compiled with, Swagger UI and every npm package
# of the license index; in the Windows ones, the Debian packages of the static runtimes too.
sbom_start=$SECONDS
project_version=$(sed -n "s/^CMAKE_PROJECT_VERSION:STATIC=//p" "$build/CMakeCache.txt")
boost=$(sed -n 's/^#define BOOST_VERSION \([0-9]*\)$/\1/p' /usr/include/boost/version.hpp)
boost=$((boost / 100000)).$((boost / 100 % 1000)).$((boost % 100))
expect=(--expect-index --expect "apidoc-server@$project_version" --expect "boost@$boost")
win_expect=("${expect[@]}")
for p in g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev; do
  win_expect+=(--expect "$p@$(dpkg-query -W -f='${Version}' "$p")")
done
sbom_check() { /usr/bin/python3 scripts/sbom.py check "$@" || fail "the SBOM $1 does not pass"; }
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/apidoc-server/apidoc-server.spdx.json >"$work/deb.spdx.json"
sbom_check "$work/deb.spdx.json" "${expect[@]}" --describes apidoc-server
sbom_check "$deb.spdx.json" "${expect[@]}" --describes "$(basename "$deb")"
unzip -p "$zip" "$(basename "$zip" .zip)/apidoc-server.spdx.json" >"$work/zip.spdx.json"
sbom_check "$work/zip.spdx.json" "${win_expect[@]}" --describes apidoc-server
sbom_check "$zip.spdx.json" "${win_expect[@]}" --describes "$(basename "$zip")"
sbom_check "$msi.spdx.json" "${win_expect[@]}" --describes "$(basename "$msi")"
# The documents beside name their package's checksum.
for f in "$deb" "$zip" "$msi"; do
  grep -q "\"checksumValue\": \"$(sha256sum <"$f" | cut -d' ' -f1)\"" "$f.spdx.json" ||
    fail "$(basename "$f").spdx.json does not name the package's SHA-256"
done
# Broken copies fail, each for its fault: a package without its download location (the schema),
# a relationship to nothing, an npm package of the index left out.
sbom_broken() {  # name, python expression changing the document d, word the check must print
  /usr/bin/python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); exec(sys.argv[2]); json.dump(d, open(sys.argv[3], "w"))' \
    "$work/deb.spdx.json" "$2" "$work/$1.spdx.json"
  if /usr/bin/python3 scripts/sbom.py check "$work/$1.spdx.json" "${expect[@]}" >"$work/$1.out" 2>&1; then
    fail "the $1 copy of the SBOM passed the check"
  elif ! grep -q "$3" "$work/$1.out"; then
    fail "the check of the $1 copy of the SBOM missed its fault: $(cat "$work/$1.out")"
  fi
}
sbom_broken no-download 'del d["packages"][1]["downloadLocation"]' "'downloadLocation' is a required property"
sbom_broken dangling 'd["relationships"].append(dict(d["relationships"][1], relatedSpdxElement="SPDXRef-none"))' \
  'names SPDXRef-none'
sbom_broken no-react 'd["packages"] = [p for p in d["packages"] if p["name"] != "react"]' 'names no react@'
echo "packages: SBOMs checked in $((SECONDS - sbom_start)) s:" \
  "$(for f in "$work/deb.spdx.json" "$deb.spdx.json" "$work/zip.spdx.json" "$zip.spdx.json" "$msi.spdx.json"; do
    /usr/bin/python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["packages"]))' "$f"; done | paste -sd ' ')" \
  "packages (.deb in, beside; zip in, beside; msi beside)"

# --- Install, with a user's descriptor already in place: dpkg keeps it (the answer it offers by
# default), and puts the package's beside it.
mkdir -p "${conffile%/*}"
printf '<application name="Mine"/>\n' >"$conffile"
installed=1
dpkg -i --force-confold "$deb" </dev/null >/dev/null
[ "$(cat "$conffile")" = '<application name="Mine"/>' ] || fail "install replaced the user's descriptor"
cmp -s "$conffile.dpkg-dist" examples/shop.xml || fail "no package descriptor beside the user's"
# The package's own descriptor, as a fresh installation has it.
[ ! -f "$conffile.dpkg-dist" ] || mv "$conffile.dpkg-dist" "$conffile"

# The installed documents are the tree's.
for f in README.md LICENSE THIRD-PARTY-NOTICES.txt examples/shop.xml; do
  cmp -s "/usr/share/doc/$package/$f" "$f" || fail "installed $f differs from the tree's"
done
cmp -s "/usr/share/doc/$package/copyright" dist/debian/copyright || fail "installed copyright differs from the tree's"
# The installed changelog reads as Debian's tools read it, its newest entry the package's version.
zcat "/usr/share/doc/$package/changelog.Debian.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1) || fail "dpkg-parsechangelog: $changelog_version"
[ "$changelog_version" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "the changelog's newest entry is $changelog_version, the package $(dpkg-deb -f "$deb" Version)"

# --- The installed program serves what the build tree's program serves.
scripts/fetch-served.sh "$work/tree" "$build/src/apidoc-server" examples/shop.xml
scripts/fetch-served.sh "$work/installed" /usr/bin/apidoc-server "$conffile"
diff -r "$work/tree" "$work/installed" >/dev/null || fail "the installed program serves other bytes"

# --- The manual page and the unit.
[ "$(man -w apidoc-server)" = /usr/share/man/man1/apidoc-server.1.gz ] || fail "man -w: $(man -w apidoc-server 2>&1)"
page=$(MANWIDTH=100 man --warnings apidoc-server 2>"$work/man.err")
[ ! -s "$work/man.err" ] || fail "man warnings: $(cat "$work/man.err")"
for text in 'DESCRIPTOR.xml' 'http://localhost:8087/swagger.json' 'descriptor::decode(content, application) error' \
  'EXIT STATUS'; do
  [[ "$page" == *"$text"* ]] || fail "the manual page does not say $text"
done
# Without a running systemd (a container, this test machine) the tool checks the file alone. It
# passes unknown keys and bad values with a warning only: any output fails.
unit=apidoc-server.service
[ -d /run/systemd/system ] || unit=/usr/lib/systemd/system/apidoc-server.service
verify=$(systemd-analyze verify "$unit" 2>&1) && [ -z "$verify" ] || fail "systemd-analyze verify: $verify"
# Installing neither enables nor starts the service.
[ -z "$(find /etc/systemd -name 'apidoc-server*' 2>/dev/null)" ] || fail "the package enabled the service"

# --- Reinstalling keeps a descriptor the user changed.
printf '<application name="Changed"/>\n' >"$conffile"
dpkg -i "$deb" </dev/null >/dev/null
[ "$(cat "$conffile")" = '<application name="Changed"/>' ] || fail "reinstalling replaced the changed descriptor"

# --- Remove: nothing of the package stays but its conffile. Purge: nothing at all.
dpkg -r "$package" >/dev/null
[ "$(dpkg-query -W -f='${Status}' "$package")" = "deinstall ok config-files" ] || fail "status after remove"
while IFS= read -r f; do
  if [ "$f" = "$conffile" ]; then
    [ -f "$f" ] || fail "remove took the conffile $f"
  elif [ -e "$f" ]; then
    fail "remove left $f"
  fi
done <"$work/files"
[ ! -e "/usr/share/doc/$package" ] || fail "remove left /usr/share/doc/$package"
dpkg --purge "$package" >/dev/null
installed=0
dpkg-query -W "$package" >/dev/null 2>&1 && fail "purge left the package known to dpkg"
[ ! -e "${conffile%/*}" ] || fail "purge left ${conffile%/*}"
# Nor any link or state of the unit that the maintainer scripts made.
left=$(find /etc/systemd /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked \
  -name 'apidoc-server*' 2>/dev/null || true)
[ -z "$left" ] || fail "purge left $left"

# --- The Windows zip: its files, then its .exe under Wine on the example.
top=$(basename "$zip" .zip)
unzip -Z1 "$zip" | grep -v '/$' | sort >"$work/zip-files"
diff -u - "$work/zip-files" <<EOF_ZIP || fail "the zip's files differ from the expected list"
$top/LICENSE
$top/README.md
$top/THIRD-PARTY-NOTICES.txt
$top/apidoc-server.exe
$top/apidoc-server.spdx.json
$top/examples/shop.xml
EOF_ZIP
unzip -q "$zip" -d "$work/zip"
for f in README.md LICENSE THIRD-PARTY-NOTICES.txt examples/shop.xml; do
  cmp -s "$work/zip/$top/$f" "$f" || fail "zipped $f differs from the tree's"
done
wine_prefix_start
scripts/fetch-served.sh "$work/wine" wine "$work/zip/$top/apidoc-server.exe" "$work/zip/$top/examples/shop.xml"
diff -r "$work/tree" "$work/wine" >/dev/null || fail "the zipped .exe serves other bytes"

# --- The Windows installer, under Wine: it installs what the zip holds, in Program Files.
msi_start=$SECONDS
program_files="$WINEPREFIX/drive_c/Program Files/$package"
# The versions of the package that Windows lists as installed, one a line.
msi_installed() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ {name = ""} $1 == "DisplayName" {name = $3} $1 == "DisplayVersion" && name == "'"$package"'" {print $3}'
}
# Installed are the zip's files (by name), each as in the tree the installer was made from ($1).
msi_check_files() {
  (cd "$program_files" 2>/dev/null && find . -type f | sed 's|^\./||' | sort) >"$work/msi-files"
  sed "s|^$top/||" "$work/zip-files" | diff -u - "$work/msi-files" || fail "the installed files differ from the zip's"
  while IFS= read -r f; do
    cmp -s "$1/$f" "$program_files/$f" || fail "installed $f differs from $1/$f"
  done <"$work/msi-files"
}
version=${top#"$package"-}
version=${version%-win64}
wine msiexec /i "$(winepath -w "$msi")" /qn || fail "msiexec /i exited with $?"
# Compared with the tree the msi target staged, not the zip's: the two .exe copies differ in the PE
# header's time stamp and checksum, which strip sets as it writes each.
msi_check_files "$win/dist/windows/stage"
[ "$(msi_installed)" = "$version" ] || fail "installed versions after install: $(msi_installed)"
# Run as the README says: from Program Files, on the installed example.
installed_dir="C:\\Program Files\\$package"
scripts/fetch-served.sh "$work/msi" wine "$installed_dir\\$package.exe" "$installed_dir\\examples\\shop.xml"
diff -r "$work/tree" "$work/msi" >/dev/null || fail "the installed .exe serves other bytes"
wine msiexec /x "$(winepath -w "$msi")" /qn || fail "msiexec /x exited with $?"
[ ! -e "$program_files" ] || fail "uninstall left $(find "$program_files")"
[ -z "$(msi_installed)" ] || fail "uninstall left the product listed: $(msi_installed)"

# A later version with the same upgrade code replaces the installed one: one product listed.
later=${version%.*}.$((${version##*.} + 1))
# Made from the unpacked zip: the same install tree.
cmake -D STAGE="$work/zip/$top" -D VERSION="$later" -D OUTPUT="$work/later.msi" -P dist/windows/make-msi.cmake >/dev/null
wine msiexec /i "$(winepath -w "$msi")" /qn || fail "msiexec /i exited with $?"
wine msiexec /i "$(winepath -w "$work/later.msi")" /qn || fail "msiexec /i of $later exited with $?"
[ "$(msi_installed)" = "$later" ] || fail "installed versions after the upgrade: $(msi_installed | paste -sd ' ')"
msi_check_files "$work/zip/$top"
wine msiexec /x "$(winepath -w "$work/later.msi")" /qn || fail "msiexec /x of $later exited with $?"
[ ! -e "$program_files" ] || fail "uninstalling the upgrade left $(find "$program_files")"
[ -z "$(msi_installed)" ] || fail "uninstalling the upgrade left listed: $(msi_installed)"
msi_time=$((SECONDS - msi_start))

# --- Reproducible: the .deb and the zip, built twice more from clones.
reproducible_start=$SECONDS
scripts/check-reproducible.sh || fail "two builds of the same commit gave other packages"
reproducible_time=$((SECONDS - reproducible_start))

echo "packages: $(basename "$deb") $(stat -c %s "$deb") bytes, Depends: $depends"
echo "packages: $(basename "$zip") $(stat -c %s "$zip") bytes"
echo "packages: $(basename "$msi") $(stat -c %s "$msi") bytes, installed, run, upgraded and removed in $msi_time s"
echo "packages: the .deb and the zip built twice more and compared in $reproducible_time s"
if [ "$failures" -ne 0 ]; then
  echo "packages: $failures check(s) failed"
  exit 1
fi
echo "packages: all checks passed in $((SECONDS - start)) s"
