#!/usr/bin/env bash
# Installs asammdf 8.1.2, the independent MDF reader and writer of the interoperability tests, into
# a virtual environment of its own in the user's cache folder (never system-wide), and prints the
# environment's Python interpreter as its last line of output.
#
# The package comes from ../shared/vendor/asammdf-8.1.2 (beside the project's root; checked against
# its SHA256SUMS, and only read) when that folder exists, else from the package index. The venv is
# made with Debian's Python and sees Debian's packages (numpy, pandas, lxml ...: scripts/setup.sh
# installs them). A second run finds the stamp of a finished install, checks that asammdf still
# imports, and installs nothing.
#
# ASAMMDF_VENV names another venv folder. Fails with a message on stderr when anything is missing.
set -euo pipefail

version=8.1.2
root=$(cd "$(dirname "$0")/.." && pwd)
vendor="$root/../shared/vendor/asammdf-$version"
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cache=${XDG_CACHE_HOME:-$home/.cache}
venv=${ASAMMDF_VENV:-$cache/tavrion/asammdf-$version}
python=$venv/bin/python
stamp=$venv/.tavrion-asammdf-$version

fail() {
  echo "setup-asammdf: $*" >&2
  exit 1
}

imports() {
  "$python" -c "import asammdf, sys; sys.exit(0 if asammdf.__version__ == '$version' else 1)" \
    >/dev/null 2>&1
}

if [ -f "$stamp" ] && [ -x "$python" ] && imports; then
  echo "$python"
  exit 0
fi

# Debian's interpreter: the first python3 on PATH may be another one, without Debian's packages.
base_python=/usr/bin/python3
[ -x "$base_python" ] || fail "$base_python not found (scripts/setup.sh installs python3-venv)"

echo "setup-asammdf: installing asammdf $version into $venv" >&2
rm -rf "$venv"
mkdir -p "$(dirname "$venv")"
"$base_python" -m venv --system-site-packages "$venv" >&2 ||
  fail "could not make the venv $venv (python3-venv missing?)"

if [ -d "$vendor" ]; then
  (cd "$vendor" && sha256sum --check --quiet SHA256SUMS) >&2 ||
    fail "checksums of $vendor do not match its SHA256SUMS"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  tar -xzf "$vendor/asammdf-$version-src.tar.gz" -C "$work"
  package=$(find "$work" -type d -path '*/src/asammdf' | head -n 1)
  [ -n "$package" ] || fail "no src/asammdf in $vendor/asammdf-$version-src.tar.gz"
  purelib=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
  cp -r "$package" "$purelib/asammdf"
  cp "$vendor/typing_extensions-4.15.0.py" "$purelib/typing_extensions.py"
  # The C extension, built in place as the package's own build would.
  include=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
  numpy_include=$("$python" -c 'import numpy; print(numpy.get_include())') ||
    fail "numpy does not import (python3-numpy missing?)"
  suffix=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  gcc -O2 -w -shared -fPIC -I"$include" -I"$numpy_include" "$purelib/asammdf/blocks/cutils.c" \
    -o "$purelib/asammdf/blocks/cutils$suffix" -ldeflate -lpthread >&2 ||
    fail "could not build asammdf's C extension (python3-dev, gcc, libdeflate-dev missing?)"
else
  "$python" -m pip install --quiet "asammdf==$version" >&2 ||
    fail "pip install asammdf==$version failed, and $vendor does not exist"
fi

imports || {
  "$python" -c 'import asammdf' >&2 || true
  fail "asammdf $version does not import in $venv"
}
touch "$stamp"
echo "$python"
