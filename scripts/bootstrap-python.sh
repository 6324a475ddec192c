#!/usr/bin/env bash
# Gives the project a CPython 3.14 with headers, its debug build, and the Python
# packages the build, the tests and the benchmarks use, without touching the system.
# Prints one line on stdout: the python to use. Everything else goes to stderr.
#
# Which interpreter, first that applies: $PYTHON; python3.14 on PATH with headers;
# a private root under $CORVANE_PY314_PREFIX (default ~/.cache/corvane/py314-VERSION)
# made from Debian unstable's binary packages. Debian 12 has no 3.14, so the root
# carries unstable's glibc too, and its executables are patched to load it.
# A second run with the root in place takes about a second.
set -euo pipefail

VERSION=4   # bump when the package list changes
# Each package list gets a root of its own, so checkouts of different ages on one
# machine never rebuild each other's interpreter under a running build.
PREFIX=${CORVANE_PY314_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane/py314-$VERSION}
PKGS="python3.14 python3.14-dev python3.14-dbg python3-pytest python3-hypothesis
      python3-pip python3-scikit-build-core python3-setuptools python3-wheel
      python3-yaml libyaml-0-2 python3-ruamel.yaml python3-ruamel.yaml.clib python3-numpy
      python3-jsonschema python3-fastjsonschema python3-orjson python3-msgspec"
# Never unpacked into the root: a relocated root runs no maintainer scripts and
# needs none of these; apt is told they are installed so it does not follow them.
EXCLUDE_RE='^(dpkg|debconf|sysvinit-utils|init-system-helpers|tzdata|netbase|media-types|openssl|ca-certificates|libc6-dev|libc-dev-bin|linux-libc-dev|libcrypt-dev|libexpat1-dev|zlib1g-dev|libtcl[0-9.]+|libtk[0-9.]+|tk[0-9.]+-blt.*|x11-common|gdb)$'
TRIPLET=x86_64-linux-gnu

say() { printf '[bootstrap-python] %s\n' "$*" >&2; }
die() { say "ERROR: $*"; exit 1; }

has_headers() {
  "$1" -I -S -c 'import sys, sysconfig, os
sys.exit(not (sys.version_info[:2] == (3, 14) and
    os.path.isfile(os.path.join(sysconfig.get_path("include"), "Python.h"))))' 2>/dev/null
}

if [ -n "${PYTHON:-}" ]; then
  has_headers "$PYTHON" || die "\$PYTHON=$PYTHON is not CPython 3.14 with Python.h"
  printf '%s\n' "$PYTHON"; exit 0
fi
if command -v python3.14 >/dev/null && has_headers "$(command -v python3.14)"; then
  command -v python3.14; exit 0
fi

[ "$(uname -m)" = x86_64 ] || die "only x86_64 is supported (set PYTHON to a CPython 3.14 with headers)"
R=$PREFIX
PY=$R/usr/bin/python3.14
STAMP=$R/.stamp
mkdir -p "$R"
exec 9>"$R.lock"; flock 9
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$VERSION $R" ] && "$PY" -I -S -c '' 2>/dev/null; then
  printf '%s\n' "$PY"; exit 0
fi

command -v patchelf >/dev/null || die "patchelf is missing (apt-get install patchelf)"
# The Debian archive this machine's apt already uses (deb822 or one-line form);
# $CORVANE_DEBIAN_MIRROR overrides it.
MIRROR=${CORVANE_DEBIAN_MIRROR:-$( { sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null;
         sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\{0,1\}\([^[:space:]]*\).*/\2/p' \
             /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null; } |
         tr ' ' '\n' | grep -E '^https?://[^ ]+/debian/?$' | head -n1; true)}
[ -n "$MIRROR" ] || die "no Debian archive URI found in /etc/apt; set CORVANE_DEBIAN_MIRROR"
say "building a private CPython 3.14 in $R from Debian unstable ($MIRROR)"
rm -rf "${R:?}"/* "$R"/.apt "$STAMP"

# A private apt state: nothing under /etc/apt or /var/lib/apt is read or changed.
A=$R/.apt
mkdir -p "$A"/{parts,lists/partial,archives/partial}
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${MIRROR%/} sid main" > "$A/sources.list"
: > "$A/status"
APT=(-o "Dir::Etc::sourcelist=$A/sources.list" -o "Dir::Etc::sourceparts=$A/parts"
     -o "Dir::Etc::preferences=$A/none" -o "Dir::Etc::preferencesparts=$A/parts"
     -o "Dir::State=$A" -o "Dir::State::Lists=$A/lists" -o "Dir::State::status=$A/status"
     -o "Dir::Cache=$A" -o "Dir::Cache::archives=$A/archives"
     -o "APT::Architecture=amd64" -o "APT::Architectures=amd64" -o "APT::Default-Release="
     -o "Acquire::Languages=none" -o "Acquire::Retries=3" -o "APT::Install-Recommends=false" -o "quiet=1")
apt-get "${APT[@]}" update >"$A/update.log" 2>&1 || { cat "$A/update.log" >&2; die "apt-get update of sid failed"; }

# Mark the excluded packages installed, then let apt resolve the rest.
# shellcheck disable=SC2046
apt-cache "${APT[@]}" show --no-all-versions $(apt-cache "${APT[@]}" pkgnames | grep -E "$EXCLUDE_RE" | sort -u) 2>/dev/null |
  awk '/^Package:/ { if (n++) print ""; print; print "Status: hold ok installed"; next }
       /^(Version|Architecture|Multi-Arch|Provides):/ { print } END { print "" }' > "$A/status"
# shellcheck disable=SC2086
apt-get "${APT[@]}" -s install $PKGS >"$A/resolve.log" 2>&1 || { cat "$A/resolve.log" >&2; die "apt could not resolve $PKGS"; }
mapfile -t WANT < <(sed -nE 's/^Inst ([^ ]+) (\[[^]]*\] )?\(([^ ]+) .*/\1=\3/p' "$A/resolve.log" | grep -vE "${EXCLUDE_RE%\$}=")
[ "${#WANT[@]}" -gt 0 ] || die "apt resolved nothing (see $A/resolve.log)"
say "downloading ${#WANT[@]} packages"
(cd "$A/archives" && apt-get "${APT[@]}" download "${WANT[@]}") >"$A/download.log" 2>&1 ||
  { tail -20 "$A/download.log" >&2; die "download failed"; }
say "unpacking"
for f in "$A"/archives/*.deb; do dpkg-deb -x "$f" "$R"; done

# Point every executable at the root's own loader and libraries.
LD=$(ls "$R"/usr/lib/$TRIPLET/ld-linux-x86-64.so.2)
for f in "$R"/usr/bin/*; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  if [ "$(head -c4 "$f" | tr -d '\0')" = $'\x7fELF' ]; then
    patchelf --set-interpreter "$LD" --force-rpath --set-rpath "$R/usr/lib/$TRIPLET" "$f"
  elif head -n1 "$f" | grep -qE '^#! ?/usr/bin/python3'; then
    sed -i "1s|.*|#!$PY|" "$f"
  fi
done
# Debian's pyconfig.h includes <x86_64-linux-gnu/python3.14/pyconfig.h>: make it
# resolve from the include directory alone. The debug headers are symlinks to the
# release ones, which a compiler canonicalising system paths would mix up with
# the release pyconfig.h: real copies keep Py_DEBUG builds honest.
for d in "$R"/usr/include/python3.14*/; do [ -e "$d/$TRIPLET" ] || ln -s "../$TRIPLET" "$d/$TRIPLET"; done
for f in "$R"/usr/include/python3.14d/*.h; do [ ! -L "$f" ] || cp --remove-destination "$(readlink -f "$f")" "$f"; done

"$PY" -c 'import pytest, hypothesis, pip, scikit_build_core, yaml, ruamel.yaml, numpy, jsonschema, fastjsonschema
assert yaml.__with_libyaml__' || die "the new root does not import its packages"
# Bench contenders only: the benches skip them when absent, so a root without them still serves.
"$PY" -c 'import orjson, msgspec' 2>/dev/null || say "orjson or msgspec does not import: the benches will skip them"
"$R/usr/bin/python3.14d" -c 'import sys; sys.gettotalrefcount()' || die "python3.14d does not run"
rm -rf "$A"
echo "$VERSION $R" > "$STAMP"
say "done: $PY"
printf '%s\n' "$PY"
