#!/usr/bin/env bash
# Installs the Debian packages that the project builds, tests and runs with.
# Idempotent: it touches apt only when something is missing, and updates the
# package lists at most once per run.
set -euo pipefail

packages=(
  cmake g++ make ccache
  libfastrtps-dev libfastcdr-dev
  libspdlog-dev libfmt-dev
  pybind11-dev
  libeigen3-dev libtinyxml2-dev libyaml-cpp-dev libassimp-dev
  libfcl-dev liborocos-kdl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  iproute2 util-linux locales gdb
  python3-yaml  # a second YAML reader (the system Python's) for the template tests
  e2fsprogs     # mkfs.ext4, for the tests of saves on a full ext4 disk
)

missing=()
for p in "${packages[@]}"; do
  [[ "$p" == *- ]] && continue   # placeholder for packages we explicitly don't want
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages and not running as root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get update -qq; then
    echo "install-deps: 'apt-get update' failed; cannot install ${missing[*]}" >&2
    exit 1
  fi
  if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >/tmp/orvane-apt.log 2>&1; then
    tail -n 30 /tmp/orvane-apt.log >&2
    echo "install-deps: 'apt-get install' failed for: ${missing[*]} (log: /tmp/orvane-apt.log)" >&2
    exit 1
  fi
fi

# CPython 3.13 with its headers, for the Python modules and their tests. Debian
# does not package it; it comes from pyenv (root's 3.13 build) or python3.13.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
if ! python=$(find_python313); then
  echo "install-deps: CPython 3.13 with its C headers (Python.h) is required for the Python modules." >&2
  echo "install-deps: looked for /root/.pyenv/versions/3.13*/bin/python3.13 and a working python3.13 on PATH; found none." >&2
  echo "install-deps: install it (for example 'pyenv install 3.13.0') and run this again." >&2
  exit 1
fi
echo "install-deps: CPython 3.13: $python"

# A locale with a decimal comma, used by the tests that check number text
# does not follow the process locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [[ $(id -u) -eq 0 ]]; then
    sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen 2>/dev/null || true
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null 2>&1 || echo "install-deps: warning: could not generate de_DE.UTF-8" >&2
  fi
fi
