#!/usr/bin/env bash
# Builds the program's container image for amd64 and arm64 with podman, without a registry,
# from the builds in build/ and build-arm64/ (or $BUILD_DIR, $ARM64_BUILD_DIR; made here when
# missing). For each architecture it stages a root in <build>/image/root-ARCH:
#  - what `cmake --install` puts under /usr (the program, stripped, and its documents);
#  - the shared libraries the program loads, its loader and tini-static, from Debian's packages
#    of that architecture, fetched with a private apt state (so an amd64 machine needs no arm64
#    architecture), and their copyright files in /usr/share/doc/apidoc-server/IMAGE-NOTICES.txt;
#  - the example descriptor as /etc/apidoc-server/application.xml;
#  - for image scanners, as distroless images have them: Debian's /etc/os-release (base-files of
#    the release the libraries come from) and, for each Debian package it takes files from,
#    /var/lib/dpkg/status.d/<package> (the package's control stanza, as `dpkg-deb -f` gives it)
#    and <package>.md5sums (the package's checksums of the files the image holds);
#  - the image's SBOM (scripts/sbom.py image: the program's, with those Debian packages) in place
#    of the program's, /usr/share/doc/apidoc-server/apidoc-server.spdx.json;
# builds it with dist/container/Containerfile (one layer, every timestamp 0: the same inputs give
# the same image ID) as IMAGE:VERSION-ARCH, and writes into <build>/packages/:
#    apidoc-server-VERSION-oci.tar             both images under one OCI image index
#    apidoc-server-VERSION-ARCH-docker.tar.gz  one image each, for `docker load` / `podman load`
#    apidoc-server-VERSION-ARCH-docker.tar.gz.spdx.json  its SBOM: the image's, in that archive
# Prints each image's ID and size. Podman's storage and settings are its own: CONTAINERS_CONF
# and CONTAINERS_STORAGE_CONF choose others. Debian's package lists are fetched again once a day.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022
build=${BUILD_DIR:-build}
arm=${ARM64_BUILD_DIR:-build-arm64}
image=${IMAGE_NAME:-localhost/apidoc-server}
work=$(realpath -m "$build/image")  # absolute: apt runs in other folders
packages=$build/packages
debian_packages=(libc6 libgcc-s1 libstdc++6 tini base-files)

# Configures and builds a tree that is not there yet; the test command's builds are reused.
ensure_build() {
  local dir=$1
  shift
  build_tree --if-missing --quiet "$dir" -DCMAKE_BUILD_TYPE=Release -DAPIDOC_BUILD_TESTS=OFF -DAPIDOC_BUILD_BENCH=OFF "$@"
}

# Runs apt-get for architecture $1 on the package lists kept in $work/apt-$1, apart from the
# machine's own state; the sources are the machine's.
apt_for() {
  local arch=$1 dir=$work/apt-$1
  shift
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  touch "$dir/status"
  apt-get -q -o APT::Architecture="$arch" -o APT::Architectures::="$arch" \
    -o Dir::State::Lists="$dir/lists" -o Dir::State::status="$dir/status" \
    -o Dir::Cache="$dir/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root "$@"
}

# Downloads Debian's packages for architecture $1 into $2 and unpacks them into $3, with the
# packages that hold their copyright files (libstdc++6's documents are gcc-N-base's).
fetch_debian_packages() {
  local arch=$1 debs=$2 root=$3 name doc
  [ -n "$(find "$work/apt-$arch/lists" -maxdepth 1 -name '*_Packages*' -mmin -1440 2>/dev/null)" ] ||
    apt_for "$arch" update -qq >/dev/null
  rm -rf "$debs" "$root"
  mkdir -p "$debs" "$root"
  (cd "$debs" && apt_for "$arch" download -qq "${debian_packages[@]}" >/dev/null)
  for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$root"; done
  for name in "${debian_packages[@]}"; do
    doc=$root/usr/share/doc/$name
    if [ -L "$doc" ] && [ ! -e "$root/usr/share/doc/$(readlink "$doc")/copyright" ]; then
      (cd "$debs" && apt_for "$arch" download -qq "$(readlink "$doc")" >/dev/null)
      dpkg-deb -x "$debs/$(readlink "$doc")"_*.deb "$root"
    fi
  done
}

# Copies path $3 from root $1 into root $2 as it is there: a symbolic link stays one (Debian's
# loader path is), and what it points to is copied too.
copy_from_root() {
  local from=$1 to=$2 path=$3 target
  [ -e "$to$path" ] && return
  mkdir -p "$(dirname "$to$path")"
  if [ -L "$from$path" ]; then
    target=$(readlink "$from$path")
    cp -P "$from$path" "$to$path"
    case $target in
      /*) copy_from_root "$from" "$to" "$target" ;;
      *) copy_from_root "$from" "$to" "$(dirname "$path")/$target" ;;
    esac
  elif [ -f "$from$path" ]; then
    cp -p "$from$path" "$to$path"
  else
    echo "build-image: $path is not in $from" >&2
    return 1
  fi
}

needed_libraries() { readelf -dW "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }
interpreter() { readelf -lW "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p'; }

# Copies into root $3 the loader and every library that the program $1 needs, directly or
# through another library, from the unpacked packages in $2 for triplet $4, at their paths there.
copy_libraries() {
  local program=$1 from=$2 to=$3 triplet=$4 queue=() done=" " lib dir path
  copy_from_root "$from" "$to" "$(interpreter "$program")"
  mapfile -t queue < <(needed_libraries "$program")
  while ((${#queue[@]})); do
    lib=${queue[0]}
    queue=("${queue[@]:1}")
    case $done in *" $lib "*) continue ;; esac
    done+="$lib "
    path=
    for dir in /lib/$triplet /usr/lib/$triplet; do
      [ -e "$from$dir/$lib" ] && { path=$dir/$lib; break; }
    done
    [ -n "$path" ] || { echo "build-image: $lib, needed by the program, is in no package" >&2; return 1; }
    copy_from_root "$from" "$to" "$path"
    mapfile -t -O "${#queue[@]}" queue < <(needed_libraries "$to$path")
  done
}

# The notices of the Debian packages whose files root $2 carries, from the unpacked packages $1.
write_notices() {
  local debs=$1 from=$2 deb name doc sum
  local -A seen=()
  cat <<'EOF'
apidoc-server container image: notices of the Debian packages it carries

Beside apidoc-server (its license and third-party notices are LICENSE and THIRD-PARTY-NOTICES.txt
in this folder), the image holds files of the Debian packages below, unchanged: the C and C++
runtime libraries that the program loads, with the dynamic loader, and tini-static, the init that
runs as process 1. Their source is Debian's source package of the version given, available from
Debian's archive (snapshot.debian.org keeps every version). Each package's copyright file
follows in full.
EOF
  for deb in "$debs"/*.deb; do
    name=$(dpkg-deb -f "$deb" Package)
    printf '\n%s\n\nPackage: %s %s (%s), source package: %s\n\n' \
      "==============================================================================" \
      "$name" "$(dpkg-deb -f "$deb" Version)" "$(dpkg-deb -f "$deb" Architecture)" \
      "$(dpkg-deb -f "$deb" Source | sed 's/^$/'"$name"'/')"
    doc=$(realpath "$from/usr/share/doc/$name/copyright")
    sum=$(sha256sum <"$doc" | cut -d' ' -f1)
    if [ -n "${seen[$sum]:-}" ]; then
      echo "Its copyright file is that of ${seen[$sum]}, above."
    else
      seen[$sum]=$name
      cat "$doc"
    fi
  done
}

# The dpkg status entries in root $2 of the packages $1: each package's control stanza, and the
# package's own md5sums lines of the files that the image holds (regular files; links have none).
write_status() {
  local debs=$1 root=$2 deb name dir=$2/var/lib/dpkg/status.d
  mkdir -p "$dir"
  for deb in "$debs"/*.deb; do
    name=$(dpkg-deb -f "$deb" Package)
    dpkg-deb -f "$deb" >"$dir/$name"
    dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./md5sums | while read -r sum path; do
      if [ -f "$root/$path" ] && [ ! -L "$root/$path" ]; then echo "$sum  $path"; fi
    done >"$dir/$name.md5sums"
    [ -s "$dir/$name.md5sums" ] || { echo "build-image: the image holds no file of $name" >&2; return 1; }
  done
}

# Stages the image's root for architecture $1 from build $2 (programs for triplet $3).
stage_root() {
  local arch=$1 build_dir=$2 triplet=$3 root=$work/root-$1 debs=$work/debs-$1 unpacked=$work/unpacked-$1
  fetch_debian_packages "$arch" "$debs" "$unpacked"
  rm -rf "$root"
  mkdir -p "$root"
  cmake --install "$build_dir" --prefix "$root/usr" --strip >/dev/null
  grep -q "Machine:.*$4" <<<"$(readelf -hW "$root/usr/bin/apidoc-server")" ||
    { echo "build-image: $build_dir/src/apidoc-server is not for $arch" >&2; return 1; }
  copy_libraries "$root/usr/bin/apidoc-server" "$unpacked" "$root" "$triplet"
  install -m 0755 "$unpacked/usr/bin/tini-static" "$root/usr/bin/tini-static"
  install -D -m 0644 examples/shop.xml "$root/etc/apidoc-server/application.xml"
  copy_from_root "$unpacked" "$root" /etc/os-release
  # The packages whose files are in the image: the libraries', tini's and base-files', not the
  # documents'.
  rm -f "$debs"/gcc-*-base_*.deb
  write_notices "$debs" "$unpacked" >"$root/usr/share/doc/apidoc-server/IMAGE-NOTICES.txt"
  write_status "$debs" "$root"
  local sbom=$root/usr/share/doc/apidoc-server/apidoc-server.spdx.json
  python3 scripts/sbom.py image --program "$sbom" --arch "$arch" --debs "$debs" --out "$sbom"
}

ensure_build "$build"
ensure_build "$arm" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# The source label: $APIDOC_SOURCE_URL, else the build's APIDOC_SOURCE_URL setting (cmake
# -DAPIDOC_SOURCE_URL=...), else the clone's origin, when it is a public (https) address: a local
# path would tie the image ID to where the clone lies.
source_url=${APIDOC_SOURCE_URL:-$(sed -n 's/^APIDOC_SOURCE_URL:STRING=//p' "$build/CMakeCache.txt")}
source_url=${source_url:-$(git config --get remote.origin.url 2>/dev/null || true)}
[[ $source_url == https://* ]] || source_url=

mkdir -p "$work" "$packages"
stage_root amd64 "$build" x86_64-linux-gnu "X86-64"
stage_root arm64 "$arm" aarch64-linux-gnu "AArch64"

for arch in amd64 arm64; do
  podman build -q --network=none --timestamp 0 --no-cache --platform "linux/$arch" \
    --build-arg VERSION="$version" --build-arg SOURCE="$source_url" \
    -f dist/container/Containerfile -t "$image:$version-$arch" "$work/root-$arch" >/dev/null
  # The docker-archive names the image without its architecture, as a user runs it.
  out=$packages/apidoc-server-$version-$arch-docker.tar
  rm -f "$out" "$out.gz"
  podman manifest rm "$image:$version" >/dev/null 2>&1 || true
  podman tag "$image:$version-$arch" "$image:$version"
  podman save -q --format docker-archive -o "$out" "$image:$version"
  podman untag "$image:$version-$arch" "$image:$version"
  gzip -9 -n "$out"
  python3 scripts/sbom.py artifact --inner "$work/root-$arch/usr/share/doc/apidoc-server/apidoc-server.spdx.json" \
    --artifact "$out.gz" --purpose CONTAINER --out "$out.gz.spdx.json"
  echo "image: $arch $(podman image inspect --format '{{.Id}}' "$image:$version-$arch")," \
    "$(du -k "$out.gz" | cut -f1) KiB as $(basename "$out.gz")"
done

# Both under one name: the index that the OCI archive holds.
podman manifest create "$image:$version" >/dev/null
for arch in amd64 arm64; do
  podman manifest add "$image:$version" "containers-storage:$image:$version-$arch" >/dev/null
done
oci=$packages/apidoc-server-$version-oci.tar
rm -f "$oci"
podman manifest push -q --all "$image:$version" "oci-archive:$oci:apidoc-server:$version" >/dev/null
echo "image: $(du -k "$oci" | cut -f1) KiB as $(basename "$oci")"
