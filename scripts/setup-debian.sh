#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the fuzzers and the
# benchmarks need, when any is missing. Safe to run again: it does nothing then.
set -euo pipefail
want=(g++ cmake ninja-build make patchelf debian-archive-keyring
      libgtest-dev libbenchmark-dev libgmp-dev libre2-dev libyaml-dev
      clang-16 libclang-rt-16-dev clang-format)
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0
echo "[setup] installing: ${missing[*]}" >&2
SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
