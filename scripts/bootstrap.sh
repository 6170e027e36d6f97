#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing the stack. As root it runs apt;
# otherwise it prints the one line to run and fails.
set -euo pipefail

packages=(
  g++-multilib            # the 32-bit deliverable (-m32)
  libtomlplusplus-dev     # the engine's configuration store
  pkg-config              # the packaging test
  socat                   # serial pseudo-terminals in tests
  python3-pyvisa          # an independent VISA client for peer tests
  python3-pyvisa-py
  clang-14                # libFuzzer
  libclang-rt-14-dev
  valgrind
  doxygen                 # the HTML reference (cmake --build <tree> --target docs)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "bootstrap: missing packages; run as root:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
