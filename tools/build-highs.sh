#!/usr/bin/env bash
# Builds the HiGHS MIP solver once, from Debian's source archive, into a cache
# folder outside the checkout. Debian 12 has no HiGHS package, but Debian 13's
# source package builds here. Nothing of Debian 13 is installed: a private apt
# configuration (its own source list, index lists and package cache) fetches
# the source tarball only, and its SHA-256 is checked against the Sources
# index before it is unpacked. Safe to run again: a finished build is reused.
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

{ command -v apt-get && command -v apt-cache; } >/dev/null \
  || fail "apt-get is needed to fetch the HiGHS source from Debian's archive"

work="$cache/apt"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/etc" "$work/src" \
  || fail "cannot create $work"

# Same archive as the machine's own Debian sources: the first http(s) URI of an
# active (not commented) entry whose path ends in /debian.
active_uris() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed -n -E 's/^[[:space:]]*URIs:[[:space:]]*//p' "$f" | tr -s '[:blank:]' '\n'
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n -E 's/^[[:space:]]*deb(-src)?[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\3/p' "$f"
  done
  return 0
}
uri=$(active_uris | grep -E '^https?://.*/debian/?$' | head -n 1 || true)
[ -n "$uri" ] || fail "the apt sources of this machine (/etc/apt/sources.list, /etc/apt/sources.list.d/) name no Debian archive (an http(s) URI ending in /debian); add one, or install a HiGHS build into $cache/highs-VERSION and create an empty .complete file there"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" > "$work/etc/sources.list"

apt_opts=(-o "Dir::Etc::SourceList=$work/etc/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")

echo "Fetching the HiGHS source index ($suite) from $uri"
apt-get "${apt_opts[@]}" -q update >/dev/null || fail "cannot read the $suite source index from $uri"
record=$(apt-cache "${apt_opts[@]}" showsrc highs 2>/dev/null) || fail "no source package 'highs' in $suite"
[ -n "$record" ] || fail "no source package 'highs' in $suite"
# Several versions may be listed; keep the first record only. (The awk
# programs read all their input: an early exit could fail the pipe.)
record=$(printf '%s\n' "$record" | awk 'NF==0{done=1} !done{print}')

# Take the upstream tarball of the version the index lists, with its checksum.
line=$(printf '%s\n' "$record" | awk '/^Checksums-Sha256:/{f=1;next} /^[^ ]/{f=0} f && !done && $3 ~ /\.orig\.tar\.(xz|gz|bz2)$/ {print $1, $3; done=1}')
[ -n "$line" ] || fail "the $suite index lists no upstream tarball for highs"
sha=${line%% *}
tarball=${line##* }
version=$(printf '%s\n' "$record" | awk '/^Version:/ && !done {print $2; done=1}')
[ -n "$version" ] || fail "the $suite index lists no version for highs"
upstream=${version#*:}
upstream=${upstream%%-*}
upstream=${upstream%%+*}

cd "$work/src"
if [ ! -f "$tarball" ] || ! echo "$sha  $tarball" | sha256sum -c --status; then
  rm -f "$tarball"
  echo "Downloading $tarball (highs $version)"
  # The .dsc and Debian patch files are not always served; the tarball is all we need.
  apt-get "${apt_opts[@]}" -q source --download-only highs >/dev/null 2>&1 || true
  [ -f "$tarball" ] || fail "could not download $tarball (highs $version) from $uri"
fi
echo "$sha  $tarball" | sha256sum -c --status \
  || fail "checksum mismatch for $tarball: the Sources index lists SHA-256 $sha"

rm -rf unpacked && mkdir unpacked
tar -xf "$tarball" -C unpacked || fail "cannot unpack $tarball"
srcdir=$(find unpacked -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -f "$srcdir/CMakeLists.txt" ] || fail "$tarball holds no CMake project"

prefix="$cache/highs-$upstream"
log="$work/build.log"
rm -rf "$prefix" build
echo "Building HiGHS $upstream (a few minutes)"
# ZLIB off: the library then needs nothing beyond threads at link time,
# whatever happens to be installed when it is built.
cmake -S "$srcdir" -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DFAST_BUILD=ON \
      -DBUILD_TESTING=OFF -DZLIB=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >"$log" 2>&1 \
  || fail "cannot configure the HiGHS build (see $log)"
cmake --build build -j "$(nproc)" >>"$log" 2>&1 || fail "the HiGHS build failed (see $log)"
cmake --install build >>"$log" 2>&1 || fail "cannot install HiGHS into $prefix (see $log)"
touch "$prefix/.complete"
# The index lists and sources are not needed once the library is installed.
cd "$cache" && rm -rf "$work"
echo "HiGHS $upstream built in $prefix"
