#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on Debian 12.
set -euo pipefail
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  build-essential cmake ninja-build pkg-config clang-format clang libclang-rt-14-dev
  libasio-dev libssl-dev openssl googletest libgtest-dev libgmock-dev
  mingw-w64 wine wine64 xvfb xauth xdotool imagemagick libzstd-dev zstd
  python3 python3-pyftpdlib vsftpd curl osslsigncode zip unzip
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The MinGW build compiles zstd from Debian's own source package, unpacked
# once under build/ (never committed). apt-get source needs a deb-src entry
# for this machine's release; ours goes in a file of its own.
root=$(cd "$(dirname "$0")/.." && pwd)
zstd_dir=$root/build/third_party/zstd
deb_src=/etc/apt/sources.list.d/versao-deb-src.sources
need_update=false
if [ ! -f "$zstd_dir/lib/zstd.h" ]; then
  need_update=true
  if ! grep -Eqs '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list \
    /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "setup: adding deb-src for Debian $codename ($deb_src)"
    as_root tee "$deb_src" >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  fi
fi
if [ "${#missing[@]}" -gt 0 ] || $need_update; then
  as_root apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
echo "setup: all packages present"

if [ ! -f "$zstd_dir/lib/zstd.h" ]; then
  # The source of the installed libzstd-dev first, so that both builds run the
  # same zstd; other versions only when a mirror lacks that one's files. The
  # source package is libzstd (it builds zstd, libzstd1 and libzstd-dev).
  # Unpacked beside its final place and moved there whole, so that a run cut
  # short never leaves a half folder that the check above takes for done.
  # No root needed: apt-get source only downloads and runs dpkg-source -x.
  mkdir -p "$root/build/third_party"
  unpack=$(mktemp -d "$root/build/third_party/zstd-source.XXXXXX")
  trap 'rm -rf "$unpack"' EXIT
  installed=$(dpkg-query -W -f='${source:Version}' libzstd-dev)
  fetched=
  others=$(apt-cache showsrc libzstd | sed -n 's/^Version: //p' | sort -rVu | grep -vxF "$installed" || true)
  for version in "$installed" $others; do
    if (cd "$unpack" && apt-get source -q "libzstd=$version") >>"$unpack/log" 2>&1; then
      fetched=$version
      break
    fi
    rm -rf "${unpack:?}"/libzstd*
  done
  if [ -z "$fetched" ]; then
    cat "$unpack/log" >&2
    echo "setup: apt-get source libzstd failed" >&2
    exit 1
  fi
  # Kept until build/third_party/zstd is removed: a run later does not ask
  # the mirror again, so that setup stays quick.
  [ "$fetched" = "$installed" ] ||
    echo "setup: warning: the Windows build gets zstd $fetched, older than libzstd-dev" \
      "$installed, whose source this mirror lacks; remove $zstd_dir to try again" >&2
  rm -rf "$zstd_dir"
  mv "$unpack"/libzstd-*/ "$zstd_dir"
  echo "setup: zstd source $fetched unpacked in $zstd_dir"
fi
echo "setup: zstd source present"
