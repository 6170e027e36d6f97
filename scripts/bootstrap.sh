#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing the stack. As root it runs apt;
# otherwise it prints the one line to run and fails.
set -euo pipefail

packages=(
  g++-multilib            # the 32-bit deliverable (-m32)
  libtomlplusplus-dev     # the engine's configuration store, the emulator's file, the runner's profiles
  libcli11-dev            # the command lines of kt5810, kt5810-emulator and kt5810-info
  pkg-config              # the packaging test
  socat                   # serial pseudo-terminals in tests
  python3-pyvisa          # an independent VISA client for peer tests
  python3-pyvisa-py
  lxi-tools               # an independent VXI-11 client on the system RPC library
  rpcbind                 # an independent portmapper for our VISA's lookups (in a test network namespace)
  iproute2                # ip: the test network namespaces of the LAN discovery tests
  bind9-dnsutils          # dig: an independent DNS querier for the emulator's mDNS responder
  python3-zeroconf        # an independent mDNS responder for our VISA's discovery
  python3-pytest          # the Python package's tests
  python3-setuptools      # pip install ./python without a network
  python3-pip
  python3-wheel
  clang-14                # libFuzzer
  libclang-rt-14-dev
  valgrind
  doxygen                 # the HTML reference (cmake --build <tree> --target docs)
  locales                 # the comma-decimal locale the tests run again under
  dpkg-dev                # the Debian packages: dpkg-shlibdeps, dpkg-architecture
  help2man                # their manual pages, from each program's --help and --version
  lintian                 # their check
  libcpp-httplib-dev      # the station service's HTTP server and the station client
  nlohmann-json3-dev      # its JSON
  libsqlite3-dev          # its state
  libssl-dev              # its TLS
  chromium                # the station page's browser test
  chromium-driver
  python3-selenium
  mypy                    # the Python package's types
  python3-pandas          # kt5810.read_bdf
  libpq-dev               # the lab database's client (libpq)
  postgresql              # the lab database's tests: a server of their own (initdb, pg_ctl)
)
# The locale those tests set, generated when the machine lacks it.
test_locale=de_DE.UTF-8

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

has_test_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'
}

if [ ${#missing[@]} -eq 0 ] && has_test_locale; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ ${#missing[@]} -gt 0 ]; then
    echo "bootstrap: installing ${missing[*]}"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  if ! has_test_locale; then
    echo "bootstrap: generating ${test_locale}"
    localedef -i de_DE -c -f UTF-8 -A /usr/share/locale/locale.alias "${test_locale}"
  fi
else
  echo "bootstrap: missing packages or the ${test_locale} locale; run as root:"
  [ ${#missing[@]} -gt 0 ] && echo "  sudo apt-get install -y ${missing[*]}"
  has_test_locale || echo "  sudo localedef -i de_DE -c -f UTF-8 ${test_locale}"
  exit 1
fi
