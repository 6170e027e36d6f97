#!/usr/bin/env bash
# The packages as a lab installs them (root, as CI runs): builds them with scripts/package.sh, checks them
# with lintian (no error, no warning that an override does not explain), installs the amd64 ones with
# dpkg -i (the i386 ones too where this machine can: the i386 architecture and its C and C++ run-time
# libraries present, or KT_PACKAGE_TEST_I386=install to take them from the archive; otherwise their
# contents are checked), builds the README's first program with pkg-config and runs it simulated and
# against the installed kt5810-emulator (and as a 32-bit program on the i386 packages), builds a CMake
# project with find_package(mrvKT5810) and runs it, runs a profile with the installed kt5810 --emulate and a test
# on the installed station (kt5810 serve --emulate, start, status), then purges
# every package and checks that nothing of ours is left: files, links, folders, ldconfig cache entries,
# package records. Whatever fails, the packages are purged.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: skipped: installing packages takes root"
  exit 0
fi

scripts/package.sh
out=$src/build-deb
echo "==> lintian"
lintian --fail-on error,warning --tag-display-limit 0 "$out"/*.deb
tmp=$(mktemp -d)
emulator_pid=
station_pid=
installing=no
fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}

ours() {
  dpkg-query -W -f='${binary:Package} ${Status}\n' 'libmrvkt5810-*' kt5810-engine kt5810-visa libkt5810run1 \
    kt5810-tools python3-kt5810 2>/dev/null | awk '$NF == "installed" || $NF == "config-files" {print $1}'
}

purge() {
  local packages
  mapfile -t packages < <(ours)
  [ ${#packages[@]} -eq 0 ] || dpkg --purge "${packages[@]}" >"$tmp/purge.log" 2>&1 || {
    cat "$tmp/purge.log" >&2
    return 1
  }
}

cleanup() {
  [ -z "$emulator_pid" ] || kill "$emulator_pid" 2>/dev/null || true
  [ -z "$station_pid" ] || kill "$station_pid" 2>/dev/null || true
  # The machine is left as it was found, whatever failed.
  [ "$installing" = no ] || purge || true
  rm -rf "$tmp"
}
trap cleanup EXIT

if [ -n "$(ours)" ]; then
  echo "==> purging the packages of an earlier run: $(ours | tr '\n' ' ')"
  purge
fi

# Every package's files and links, and the folders of its own, for the check after the purge.
for deb in "$out"/*.deb; do
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ || tolower($6) ~ /kt5810/ {print $6}' | sed 's|^\./|/|; s| ->.*||' >>"$tmp/all-paths"
done
sort -u "$tmp/all-paths" -o "$tmp/all-paths"

amd64=("$out"/*_amd64.deb)
i386=("$out"/*_i386.deb)
can_i386=no
if dpkg --print-foreign-architectures | grep -qx i386 &&
  dpkg-query -W -f='${Status}\n' libc6:i386 libstdc++6:i386 libgcc-s1:i386 2>/dev/null | grep -c "install ok installed" | grep -qx 3; then
  can_i386=yes
fi

# With KT_PACKAGE_TEST_I386=install (CI's machines, which are made for the run) the i386 run-time libraries
# are taken from the archive so that the i386 packages are installed and used as well; by default the
# machine's package sources are left alone and the i386 packages' contents are checked instead.
if [ "$can_i386" = no ] && [ "${KT_PACKAGE_TEST_I386:-}" = install ]; then
  echo "==> the i386 C and C++ run-time libraries from the archive"
  if dpkg --add-architecture i386 && apt-get update -qq >"$tmp/apt-i386.log" 2>&1 &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libc6:i386 libstdc++6:i386 \
      libgcc-s1:i386 >>"$tmp/apt-i386.log" 2>&1; then
    can_i386=yes
  else
    tail -5 "$tmp/apt-i386.log" >&2
    echo "package-test: the i386 run-time libraries could not be installed; the i386 packages' contents are checked"
  fi
fi

echo "==> dpkg -i the amd64 packages"
installing=yes
dpkg -i "${amd64[@]}" >"$tmp/install.log" 2>&1 || {
  cat "$tmp/install.log" >&2
  fail "dpkg -i"
}
if [ "$can_i386" = yes ]; then
  echo "==> dpkg -i the i386 packages"
  dpkg -i "${i386[@]}" >"$tmp/install-i386.log" 2>&1 || {
    cat "$tmp/install-i386.log" >&2
    fail "dpkg -i (i386)"
  }
else
  # Installing them needs the i386 architecture and libc6, libstdc++6 and libgcc-s1 of it, which come
  # from the network: their contents are checked instead.
  echo "==> the i386 packages (not installable here: no i386 C and C++ run-time libraries)"
  for deb in "${i386[@]}"; do
    dpkg-deb -x "$deb" "$tmp/i386"
  done
  for f in "$tmp"/i386/usr/lib/i386-linux-gnu/libmrvKT5810_32.so.1 "$tmp"/i386/usr/lib/i386-linux-gnu/kt5810/libivi.so \
    "$tmp"/i386/usr/lib/i386-linux-gnu/kt5810/libvisa.so.0 "$tmp"/i386/usr/lib/i386-linux-gnu/libkt5810run.so.1; do
    readelf -h "$f" 2>/dev/null | grep -q 'Class:.*ELF32' || fail "$f is not a 32-bit library"
  done
  grep -q -- '-lmrvKT5810_32' "$tmp/i386/usr/lib/i386-linux-gnu/pkgconfig/mrvKT5810.pc" || fail "i386 mrvKT5810.pc"
  # Multi-Arch: same: the files of the -dev package that both architectures install are the same bytes.
  dpkg-deb -x "$out"/libmrvkt5810-dev_*_amd64.deb "$tmp/dev-amd64"
  (cd "$tmp/i386" && find usr/include usr/share/doc/libmrvkt5810-dev usr/share/man -type f) | while read -r f; do
    cmp -s "$tmp/i386/$f" "$tmp/dev-amd64/$f" || fail "$f differs between the amd64 and i386 -dev packages"
  done
fi

echo "==> the installed layout"
# A minimal image may tell dpkg to leave documents and manual pages out (path-exclude): then they are not
# looked for, and the profile comes from the source tree.
docs=yes
! grep -rqs '^path-exclude=/usr/share/\(doc\|man\)' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/ || docs=no
triplet=x86_64-linux-gnu
for f in /usr/lib/$triplet/libmrvKT5810_64.so.1 /usr/lib/$triplet/kt5810/libivi.so /usr/lib/$triplet/kt5810/libvisa.so.0 \
  /usr/include/mrvKT5810.h /usr/include/kt5810/visa.h /usr/bin/kt5810-emulator /lib/systemd/system/kt5810-emulator@.service \
  /lib/udev/rules.d/70-kt5810-serial.rules /lib/systemd/system/kt5810-station.service /etc/kt5810/station.toml; do
  [ -e "$f" ] || fail "not installed: $f"
done
grep -qx /etc/kt5810/station.toml /var/lib/dpkg/info/kt5810-tools.conffiles || fail "station.toml is no conffile"
getent passwd kt5810 >/dev/null || fail "no system user kt5810 for the station's unit"
# Nothing of ours where another maker's engine, VISA or VISA headers go.
! grep -E '^/usr/include/visa(type)?\.h$|^/usr/lib/[^/]+/lib(ni)?ivi\.so|^/usr/lib/[^/]+/libvisa\.so' "$tmp/all-paths" ||
  fail "a package would shadow another maker's engine, VISA or headers"
# (/lib is /usr/lib on a merged system, and the cache may name either.)
ldconfig -p | grep -qE "libmrvKT5810_64\.so\.1 .*=> (/usr)?/lib/$triplet/libmrvKT5810_64\.so\.1$" ||
  fail "the loader's cache lacks the driver"
! ldconfig -p | grep -q "/lib/$triplet/kt5810/" || fail "the private folder is in the loader's cache"
for p in /usr/bin/kt5810 /usr/bin/kt5810-info /usr/bin/kt5810-emulator /usr/bin/kt5810-demo /usr/bin/kt5810-station; do
  ! readelf -d "$p" | grep -qE 'RPATH|RUNPATH' || fail "$p carries a run path"
  [ "$docs" = no ] || [ -s "/usr/share/man/man1/$(basename "$p").1.gz" ] || fail "no manual page for $p"
  "$p" --version | grep -qx "$(basename "$p") [0-9.]*" || fail "$p --version"
done
[ "$docs" = no ] || [ -s /usr/share/man/man3/mrvKT5810.3.gz ] || fail "no manual page mrvKT5810(3)"
[ "$docs" = no ] || [ -s /usr/share/man/man5/kt5810-profile.5.gz ] || fail "no manual page kt5810-profile(5)"
for unit in kt5810-emulator@ kt5810-station; do
  [ ! -e "/etc/systemd/system/multi-user.target.wants/$unit.service" ] || fail "the unit $unit is enabled"
done

# The programs run with none of the stack's variables: the system's own search finds everything.
clean_env=(env -u IVI_ENGINE_LIBRARY -u VISA_LIBRARY -u LD_LIBRARY_PATH -u VISA_RESOURCES
  IVI_CONFIG_STORE=/nonexistent/kt5810-package-test.toml)
"${clean_env[@]}" kt5810-info >"$tmp/info.out" 2>&1 || {
  cat "$tmp/info.out" >&2
  fail "kt5810-info"
}
cat "$tmp/info.out"
# Ours is found in the private folder unless the machine has another maker's on the loader's path.
if ! ldconfig -p | grep -q 'libvisa\.so\.0 '; then
  grep -q "^VISA            /usr/lib/$triplet/kt5810/libvisa.so.0.[0-9.]*  (in kt5810/ beside the driver)$" "$tmp/info.out" ||
    fail "kt5810-info does not find our VISA in the private folder"
fi
if ! ldconfig -p | grep -qE 'lib(ni)?ivi\.so '; then
  grep -q "^IVI engine      /usr/lib/$triplet/kt5810/libivi.so.[0-9.]*  (in kt5810/ beside the driver)$" "$tmp/info.out" ||
    fail "kt5810-info does not find our engine in the private folder"
fi

echo "==> the README's first program, built with pkg-config"
awk '/^```c$/ {on = 1; next} on && /^```$/ {exit} on' README.md >"$tmp/first.c"
[ -s "$tmp/first.c" ] || fail "no C program in README.md"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "$tmp/first.c" $(pkg-config --cflags --libs mrvKT5810) -o "$tmp/first"
"${clean_env[@]}" "$tmp/first" | tee "$tmp/first.out"
grep -qx '[0-9]*\.[0-9][0-9][0-9] V' "$tmp/first.out" || fail "the simulated first program"

"${clean_env[@]}" kt5810-emulator --port 0 >"$tmp/emulator.out" 2>&1 &
emulator_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$tmp/emulator.out" && break
  sleep 0.1
done
address=$(sed -n 's/^listening on \(.*\)$/\1/p' "$tmp/emulator.out")
[ -n "$address" ] || fail "the installed emulator did not start: $(cat "$tmp/emulator.out")"
sed -e "s|TCPIP0::192.168.1.20::5025::SOCKET|TCPIP0::${address%:*}::${address##*:}::SOCKET|" -e 's|"Simulate=1"|""|' \
  "$tmp/first.c" >"$tmp/live.c"
grep -q "${address##*:}::SOCKET" "$tmp/live.c" || fail "the first program names no resource to replace"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "$tmp/live.c" $(pkg-config --cflags --libs mrvKT5810) -o "$tmp/live"
"${clean_env[@]}" "$tmp/live" | tee "$tmp/live.out"
grep -qx '[0-9]*\.[0-9][0-9][0-9] V' "$tmp/live.out" || fail "the first program against the emulator"
kill "$emulator_pid"
wait "$emulator_pid" 2>/dev/null || true
emulator_pid=

if [ "$can_i386" = yes ]; then
  echo "==> the README's first program as a 32-bit program, against the i386 packages"
  ldconfig -p | grep -qE "libmrvKT5810_32\.so\.1 .*=> (/usr)?/lib/i386-linux-gnu/libmrvKT5810_32\.so\.1$" ||
    fail "the loader's cache lacks the 32-bit driver"
  i386_pc=(env PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig pkg-config)
  # shellcheck disable=SC2046
  cc -m32 -std=c99 -Wall -Wextra -Werror "$tmp/first.c" $("${i386_pc[@]}" --cflags --libs mrvKT5810) -o "$tmp/first32"
  readelf -h "$tmp/first32" | grep -q 'Class:.*ELF32' || fail "the 32-bit first program is not 32-bit"
  "${clean_env[@]}" "$tmp/first32" | tee "$tmp/first32.out"
  grep -qx '[0-9]*\.[0-9][0-9][0-9] V' "$tmp/first32.out" || fail "the simulated 32-bit first program"
fi

echo "==> a CMake project with find_package(mrvKT5810)"
if ! { cmake -S "$src/tests/packaging/consumer" -B "$tmp/consumer" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF &&
  cmake --build "$tmp/consumer"; } >"$tmp/consumer.log" 2>&1; then
  cat "$tmp/consumer.log" >&2
  fail "the CMake consumer does not build against the installed package"
fi
"${clean_env[@]}" "$tmp/consumer/consumer"

echo "==> a profile with the installed kt5810 --emulate"
profile=/usr/share/doc/kt5810-tools/examples/profiles/cc_cv_charge.toml
[ "$docs" = yes ] || profile=$src/examples/profiles/cc_cv_charge.toml
"${clean_env[@]}" kt5810 run "$profile" --emulate --out "$tmp/run" --quiet || fail "kt5810 run $profile --emulate"
for f in CH1.bdf.csv CH1.bdf.metadata.json CH1.run.json events.log; do
  [ -s "$tmp/run/$f" ] || fail "the run wrote no $f"
done
visa=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["versions"]["visa_library"])' \
  "$tmp/run/CH1.run.json") || fail "CH1.run.json does not read"
[ -f "$visa" ] || fail "the run record names no loaded VISA library: '$visa'"

echo "==> the installed station: kt5810 serve --emulate, then kt5810 start and kt5810 status"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${clean_env[@]}" kt5810 serve --emulate --data "$tmp/station" --listen "127.0.0.1:$port" >"$tmp/serve.out" 2>&1 &
station_pid=$!
for _ in $(seq 100); do
  [ -s "$tmp/station/address" ] && [ -s "$tmp/station/token" ] && break
  sleep 0.1
done
[ "$(cat "$tmp/station/address" 2>/dev/null)" = "http://127.0.0.1:$port" ] ||
  fail "the installed station did not start: $(cat "$tmp/serve.out")"
"${clean_env[@]}" kt5810 start CH1 "$(dirname "$profile")/nmc_18650_rate_test.toml" --data "$tmp/station" |
  tee "$tmp/start.out"
grep -q "^test [0-9]* \(running\|queued\) on emu CH1: $tmp/station/tests/" "$tmp/start.out" || fail "kt5810 start"
"${clean_env[@]}" kt5810 status --data "$tmp/station" | tee "$tmp/status.out"
grep -q "^emu  CH1  running  test " "$tmp/status.out" || fail "kt5810 status"
kill -TERM "$station_pid"
wait "$station_pid" || fail "kt5810 serve did not end cleanly on SIGTERM: $(cat "$tmp/serve.out")"
station_pid=

echo "==> the Python package, also without the development package"
"${clean_env[@]}" /usr/bin/python3 -c 'import kt5810._library as l; print(l.load_driver().kt5810_path)'
dpkg -r libmrvkt5810-dev:amd64 >/dev/null || fail "libmrvkt5810-dev does not remove on its own"
loaded=$("${clean_env[@]}" /usr/bin/python3 -c 'import kt5810, kt5810.runner as r
print(kt5810.load_driver().kt5810_path, r.load_runner().kt5810_path)') || fail "python3-kt5810 needs the -dev package"
[ "$loaded" = "libmrvKT5810_64.so.1 libkt5810run.so.1" ] || fail "without -dev the Python package loaded: $loaded"

echo "==> dpkg --purge"
purge
installing=no
[ -z "$(ours)" ] || fail "still installed: $(ours)"
left=$(while read -r p; do
  [ -z "$p" ] || [ ! -e "$p" ] && [ ! -L "$p" ] || echo "$p"
done <"$tmp/all-paths")
[ -z "$left" ] || fail "left after the purge: $left"
! ldconfig -p | grep -qE 'libmrvKT5810|libkt5810run|/kt5810/' || fail "the loader's cache still names our libraries"
echo "package-test: the packages install, work and purge cleanly"
