#!/usr/bin/env bash
# Builds the HiGHS MIP solver once, from Debian's source archive, into a cache
# folder outside the checkout. Debian 12 has no HiGHS package, but Debian 13's
# source package builds here. Nothing of Debian 13 is installed: a private apt
# configuration fetches the source tarball only, and its SHA-256 is checked
# against the Sources index before it is unpacked.
set -euo pipefail

cache="${ZELVRA_CACHE_DIR:-$HOME/.cache/zelvra}"
suite="${ZELVRA_HIGHS_SUITE:-trixie}"

fail() { echo "build-highs: $*" >&2; exit 1; }

# Reuse a finished build of any version.
for prefix in "$cache"/highs-*; do
  if [ -f "$prefix/.complete" ]; then
    echo "HiGHS already built in $prefix"
    exit 0
  fi
done

work="$cache/apt"
mkdir -p "$work/lists/partial" "$work/etc" "$work/src"

# Same archive as the machine's own Debian sources.
uri=$(grep -h -o -E 'https?://[^ ]*/debian/?' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null \
      | grep -v -- '-security' | head -n 1 || true)
uri="${uri:-http://deb.debian.org/debian}"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" > "$work/etc/sources.list"

apt_opts=(-o "Dir::Etc::SourceList=$work/etc/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$work/lists")

apt-get "${apt_opts[@]}" -q update >/dev/null || fail "cannot read the $suite source index from $uri"
record=$(apt-cache "${apt_opts[@]}" showsrc highs 2>/dev/null) || fail "no source package 'highs' in $suite"
[ -n "$record" ] || fail "no source package 'highs' in $suite"

# Take the upstream tarball of the version the index lists, with its checksum.
line=$(printf '%s\n' "$record" | awk '/^Checksums-Sha256:/{f=1;next} /^[^ ]/{f=0} f && $3 ~ /\.orig\.tar\.(xz|gz)$/ {print $1, $3; exit}')
[ -n "$line" ] || fail "the index lists no upstream tarball for highs"
sha=${line%% *}
tarball=${line##* }
version=$(printf '%s\n' "$record" | awk '/^Version:/{print $2; exit}')
upstream=${version%%-*}
upstream=${upstream%%+*}

cd "$work/src"
if [ ! -f "$tarball" ] || ! echo "$sha  $tarball" | sha256sum -c --status; then
  rm -f "$tarball"
  # The .dsc and Debian patch files are not always served; the tarball is all we need.
  apt-get "${apt_opts[@]}" -q source --download-only highs >/dev/null 2>&1 || true
  [ -f "$tarball" ] || fail "could not download $tarball"
fi
echo "$sha  $tarball" | sha256sum -c --status || fail "checksum mismatch for $tarball"

rm -rf unpacked && mkdir unpacked
tar -xf "$tarball" -C unpacked
srcdir=$(find unpacked -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -n "$srcdir" ] || fail "empty tarball $tarball"

prefix="$cache/highs-$upstream"
rm -rf "$prefix" build
cmake -S "$srcdir" -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DFAST_BUILD=ON \
      -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
cmake --install build >/dev/null
touch "$prefix/.complete"
rm -rf build unpacked
echo "HiGHS $upstream built in $prefix"
