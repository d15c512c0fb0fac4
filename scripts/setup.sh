#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing: the native tool
# chain and libraries, the 64-bit Arm cross tool chain, libraries (Debian multiarch) and
# user-mode emulator that the test command uses to build and run the tests for the target, and
# clang with libFuzzer, the sanitizer runtimes and the symbolizer for the fuzz targets.
# For the interoperability tests it installs what asammdf needs from Debian (Debian's Python with
# numpy, pandas ..., and a C compiler for asammdf's extension); scripts/setup-asammdf.sh then
# installs asammdf itself into a venv of the user's.
# "setup.sh native" installs only what building and running on this machine needs,
# "setup.sh fuzz" that and what the fuzz targets need, "setup.sh interop" that and what asammdf
# needs.
set -euo pipefail

mode=${1:-all}
packages=(cmake g++ ninja-build zlib1g-dev libexpat1-dev libmbedtls-dev libgtest-dev libbenchmark-dev)
if [ "$mode" = all ]; then
  packages+=(ccache g++-aarch64-linux-gnu qemu-user
    zlib1g-dev:arm64 libexpat1-dev:arm64 libmbedtls-dev:arm64 libgtest-dev:arm64)
fi
if [ "$mode" = all ] || [ "$mode" = fuzz ]; then
  packages+=(clang libclang-rt-dev llvm)
fi
if [ "$mode" = all ] || [ "$mode" = interop ]; then
  packages+=(python3 python3-venv python3-numpy python3-pandas python3-lxml python3-lz4 python3-numexpr
    python3-dateutil python3-canmatrix python3-chardet python3-zstd python3-cryptography python3-dev gcc
    libdeflate-dev)
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "${packages[@]}"; do
  is_installed "$p" || missing+=("$p")
done

# On a fresh machine another package install (unattended upgrades, cloud-init) often holds the
# package manager's lock for a while: apt-get waits for it up to this many seconds (apt >= 1.9.11)
# rather than failing at once.
lock_wait=${TAVRION_APT_LOCK_WAIT:-900}
apt_get=("${sudo_cmd[@]}" apt-get -o "DPkg::Lock::Timeout=$lock_wait")

# dpkg itself cannot wait for the lock: it is tried again until the same time has passed.
dpkg_waiting() {
  local waited=0
  until "${sudo_cmd[@]}" dpkg "$@"; do
    if [ "$waited" -ge "$lock_wait" ]; then
      echo "setup: dpkg $* failed for ${waited} s; is another package install still running?" >&2
      return 1
    fi
    echo "setup: dpkg $* failed; trying again in 10 s (the package manager may be busy)" >&2
    sleep 10
    waited=$((waited + 10))
  done
}

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$mode" = all ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg_waiting --add-architecture arm64
  fi
  "${apt_get[@]}" update -q
  DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi
