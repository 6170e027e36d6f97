#!/usr/bin/env bash
# Builds the Debian packages of the stack into build-deb/: Release trees for 64-bit (amd64) and 32-bit
# (-m32, i386) with the presets' settings and tests off, for /usr; each package is one install component of
# its tree (cmake --install --component, with DESTDIR), written by plain dpkg-deb (packaging/README.md says
# why and what each package holds).
#
#   scripts/package.sh            build, stage and package both word sizes
#   PACKAGE_JOBS=N                parallel build jobs (default: the cores, at most 4)
#   DEBFULLNAME, DEBEMAIL         the Maintainer field (default: the KT5810 maintainers)
#   SOURCE_DATE_EPOCH             the date of the changelogs and manual pages (default: the last commit's)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
src=$PWD
out=$src/build-deb
work=$out/work
jobs=${PACKAGE_JOBS:-$(($(nproc) < 4 ? $(nproc) : 4))}

maintainer="${DEBFULLNAME:-KT5810 maintainers} <${DEBEMAIL:-kt5810-maintainers@morvale.example}>"
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

for tool in dpkg-deb dpkg-shlibdeps help2man gzip; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing (scripts/bootstrap.sh installs it)" >&2; exit 1; }
done

# Debian's hardening on top of the presets' flags: stack protector, fortified calls, full RELRO.
release_flags="-O2 -DNDEBUG -fstack-protector-strong -D_FORTIFY_SOURCE=2"
link_flags="-Wl,-z,relro -Wl,-z,now"

rm -rf "$work" "$out"/*.deb
mkdir -p "$work"

# build PRESET ARCH: a Release tree of the preset for /usr, in $out/tree-ARCH.
build() {
  local preset=$1 arch=$2 triplet tree
  triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  tree=$out/tree-$arch
  echo "==> $arch: configure and build ($tree)"
  cmake --preset "$preset" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DKT_BUILD_TESTS=OFF -DKT_BUILD_BENCH=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$triplet" -DKT_INSTALL_RPATH=OFF \
    "-DCMAKE_C_FLAGS_RELEASE=$release_flags" "-DCMAKE_CXX_FLAGS_RELEASE=$release_flags" \
    "-DCMAKE_SHARED_LINKER_FLAGS_RELEASE=$link_flags" "-DCMAKE_EXE_LINKER_FLAGS_RELEASE=$link_flags" >/dev/null
  cmake --build "$tree" -j"$jobs" >"$work/build-$arch.log" 2>&1 || {
    tail -40 "$work/build-$arch.log" >&2
    exit 1
  }
}

build release amd64
build x86 i386
# The version is the project's, as CMake read it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/tree-amd64/CMakeCache.txt")
[ -n "$version" ] || { echo "package: no project version in $out/tree-amd64" >&2; exit 1; }
debversion=$version-1

# The install component of each package (cmake/Install.cmake lists them); the i386 tree gives only its
# libraries and the -dev, since its programs, documents and Python files would duplicate the amd64 ones.
declare -A component=([kt5810-visa]=visa [kt5810-engine]=engine [libkt5810run1]=runner [libmrvkt5810-dev]=dev
                      [kt5810-tools]=tools [python3-kt5810]=python)
# stage ARCH PACKAGE...: each package's component of the ARCH tree, installed with DESTDIR into the package's
# tree and stripped as Debian strips (no debugging symbols, no compiler notes; libraries keep only what
# linking needs). The whole install must be exactly the union of the packages: a file of no component, or
# of one no package takes, stops the script, as does a file in two.
stage() {
  local arch=$1 tree=$out/tree-$1 package bits=64 f
  shift
  [ "$arch" = i386 ] && bits=32
  component[libmrvkt5810-$bits-1]=driver
  DESTDIR=$work/stage-$arch cmake --install "$tree" >/dev/null
  for package in "$@"; do
    DESTDIR=$work/$package-$arch cmake --install "$tree" --component "${component[$package]}" >/dev/null
    (cd "$work/$package-$arch" && find . ! -type d) >>"$work/packaged-$arch"
  done
  if [ "$arch" = i386 ]; then
    DESTDIR=$work/rest-$arch cmake --install "$tree" --component tools >/dev/null
    DESTDIR=$work/rest-$arch cmake --install "$tree" --component python >/dev/null
    (cd "$work/rest-$arch" && find . ! -type d) >>"$work/packaged-$arch"
  fi
  sort "$work/packaged-$arch" | uniq -d >"$work/twice-$arch"
  [ ! -s "$work/twice-$arch" ] || { echo "package: $arch files in two packages:" >&2; cat "$work/twice-$arch" >&2; exit 1; }
  left=$(comm -23 <(cd "$work/stage-$arch" && find . ! -type d | sort) <(sort "$work/packaged-$arch"))
  [ -z "$left" ] || { echo "package: files of no package in the $arch install:" >&2; echo "$left" >&2; exit 1; }
  rm -rf "$work/stage-$arch" "$work/rest-$arch"
  for package in "$@"; do
    while IFS= read -r -d '' f; do
      if head -c4 "$f" | grep -q ELF; then
        case $f in
          *.so*) strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f" ;;
          *) strip --remove-section=.comment --remove-section=.note "$f" ;;
        esac
      fi
    done < <(find "$work/$package-$arch" -type f -print0)
  done
}

# The HTML reference, when Doxygen is there to write it.
html=
if command -v doxygen >/dev/null; then
  echo "==> the HTML reference"
  if cmake --build "$out/tree-amd64" --target docs >"$work/docs.log" 2>&1 && [ -d "$out/tree-amd64/docs/html" ]; then
    html=$out/tree-amd64/docs/html
  else
    echo "package: the reference did not build (see $work/docs.log); kt5810-tools goes without it" >&2
  fi
fi

# add PACKAGE ARCH SOURCE DESTINATION [MODE]: a file of the source tree into the package.
add() {
  install -D -m "${5:-0644}" "$1" "$work/$3-$4/$2"
}

# depends ARCH PACKAGE: the shared libraries the package's ELF files need, as dpkg-shlibdeps finds them
# (our own public libraries by their shlibs lines).
shlibs_dir=$work/shlibs
mkdir -p "$shlibs_dir/debian"
printf 'Source: kt5810\n\nPackage: kt5810\nArchitecture: any\n' >"$shlibs_dir/debian/control"
cat >"$shlibs_dir/debian/shlibs.local" <<EOF
libmrvKT5810_64 1 libmrvkt5810-64-1 (>= $version)
libkt5810run 1 libkt5810run1 (>= $version)
EOF
depends() {
  local root=$work/$2-$1 files
  mapfile -t files < <(find "$root" -type f -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
  [ ${#files[@]} -gt 0 ] || return 0
  # The files are analysed where they are staged, not in debian/<package>/, which dpkg-shlibdeps would
  # prefer and says so: that remark is dropped.
  (cd "$shlibs_dir" && dpkg-shlibdeps -O -l"$work/libmrvkt5810-64-1-amd64/usr/lib/x86_64-linux-gnu" \
    -l"$work/libkt5810run1-amd64/usr/lib/x86_64-linux-gnu" "${files[@]}" 2> >(grep -v "should already be installed" >&2)) |
    sed -n 's/^shlibs:Depends=//p'
}

echo "==> installing each package's component"
stage amd64 libmrvkt5810-64-1 kt5810-engine kt5810-visa libkt5810run1 libmrvkt5810-dev kt5810-tools python3-kt5810
stage i386 libmrvkt5810-32-1 kt5810-engine kt5810-visa libkt5810run1 libmrvkt5810-dev

tools=$work/kt5810-tools-amd64
doc=$tools/usr/share/doc/kt5810-tools
mkdir -p "$doc"
mv "$tools/usr/share/doc/kt5810/README.md" "$doc/README.md"
gzip -9n <"$tools/usr/share/doc/kt5810/CHANGELOG.md" >"$doc/changelog.gz"
rm -rf "$tools/usr/share/doc/kt5810"
mkdir -p "$doc/examples/profiles" "$doc/examples/python"
cp "$src"/examples/*.c "$src"/examples/*.toml "$src"/examples/README.md "$doc/examples/"
cp "$src"/examples/profiles/* "$doc/examples/profiles/"
cp "$src"/examples/python/*.py "$doc/examples/python/"
[ -z "$html" ] || cp -r "$html" "$doc/html"
add "$src/packaging/kt5810-emulator@.service" lib/systemd/system/kt5810-emulator@.service kt5810-tools amd64
add "$src/packaging/70-kt5810-serial.rules" lib/udev/rules.d/70-kt5810-serial.rules kt5810-tools amd64
add "$src/packaging/kt5810-station.service" lib/systemd/system/kt5810-station.service kt5810-tools amd64
add "$src/packaging/etc/station.toml" etc/kt5810/station.toml kt5810-tools amd64

# Manual pages: help2man from each program's --help and --version; the library's page is in the -dev.
echo "==> manual pages"
declare -A summary=(
  [kt5810]="run battery test profiles on a KT5810 and write Battery Data Format files"
  [kt5810-info]="show the driver, IVI engine, VISA and instruments a KT5810 program gets"
  [kt5810-emulator]="emulate a KT5810 battery test system over TCP, VXI-11 and HiSLIP"
  [kt5810-demo]="charge a pack at constant current, then constant voltage, on a KT5810"
  [kt5810-station]="the KT5810 station service, which runs each channel's test on its own, and its client"
)
mkdir -p "$tools/usr/share/man/man1"
export LD_LIBRARY_PATH=$work/libmrvkt5810-64-1-amd64/usr/lib/x86_64-linux-gnu:$work/libkt5810run1-amd64/usr/lib/x86_64-linux-gnu
# The pages of kt5810 and kt5810-station also have the --help of each of their commands, as they print them
# (kt5810 runs kt5810-station, beside it, for the station's).
commands() {
  local program=$1 command
  shift
  echo "[COMMANDS]"
  for command in "$@"; do
    printf '.SS "%s %s"\n.nf\n' "$program" "$command"
    "$tools/usr/bin/$program" "$command" --help | sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
    printf '.fi\n'
  done
}
station_commands=(serve start pause continue stop status watch)
commands kt5810 run check resume report "${station_commands[@]}" >"$work/kt5810.h2m"
commands kt5810-station "${station_commands[@]}" >"$work/kt5810-station.h2m"
for program in "${!summary[@]}"; do
  includes=(--include="$src/packaging/man/see-also.h2m")
  [ "$program" != kt5810 ] || includes+=(--include="$work/kt5810.h2m")
  [ "$program" != kt5810-station ] || includes+=(--include="$work/kt5810-station.h2m" --include="$src/packaging/man/kt5810-station.h2m")
  help2man --no-info --no-discard-stderr --section=1 --name="${summary[$program]}" "${includes[@]}" \
    "$tools/usr/bin/$program" | gzip -9n >"$tools/usr/share/man/man1/$program.1.gz"
done
unset LD_LIBRARY_PATH
gzip -9n "$tools/usr/share/man/man5/kt5810-profile.5"
for arch in amd64 i386; do
  man3=$work/libmrvkt5810-dev-$arch/usr/share/man/man3
  gzip -9n "$man3/mrvKT5810.3"
done

# The changelog of the packaging, the same in every package (Multi-Arch: same needs identical files).
changelog=$work/changelog.Debian.gz
{
  printf 'kt5810 (%s) unstable; urgency=medium\n\n' "$debversion"
  printf '  * Release %s of the KT5810 stack.\n' "$version"
  printf '    What changed: /usr/share/doc/kt5810-tools/changelog.gz\n\n'
  printf ' -- %s  %s\n' "$maintainer" "$(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$changelog"
touch -d "@$SOURCE_DATE_EPOCH" "$changelog"

# The symbols file of a public library: every function its header declares, each there since 1.0.0 (the
# first release), from the header, so that dpkg-gensymbols -c4 refuses a library that exports one more or one
# less function than its header gives; dependents then need only the version that brought what they use.
symbols() {
  local root=$1 package=$2 arch=$3 soname=$4 header=$5 pattern=$6 suffix=$7 template=$work/$2-$3.symbols
  {
    echo "$soname $package #MINVER#"
    echo "* Build-Depends-Package: libmrvkt5810-dev"
    [ "$suffix" = @Base ] || echo " ${suffix#@}$suffix 1.0.0"
    sed -n "s/^$pattern/\1/p" "$header" | sort -u | sed "s/.*/ &$suffix 1.0.0/"
  } >"$template"
  (cd "$shlibs_dir" && dpkg-gensymbols -q -c4 -a"$arch" -p"$package" -v"$debversion" -P"$root" -I"$template" \
    -e"$root/usr/lib/$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)/$soname" -O"$root/DEBIAN/symbols") ||
    { echo "package.sh: $soname exports other functions than $header declares" >&2; exit 1; }
}

# finish PACKAGE ARCH DEPENDS: documents, overrides, modes, control files, then the .deb.
finish() {
  local package=$1 arch=$2 deps=$3 root=$work/$1-$2 bits=64 template
  [ "$arch" = i386 ] && bits=32
  install -D -m 0644 "$src/packaging/copyright" "$root/usr/share/doc/$package/copyright"
  install -m 0644 "$changelog" "$root/usr/share/doc/$package/changelog.Debian.gz"
  template=$src/packaging/control/${package/-$bits-/-BITS-}
  # The overrides of every package, then the package's own; each says why.
  mkdir -p "$root/usr/share/lintian/overrides"
  cat "$src/packaging/lintian/common" >"$root/usr/share/lintian/overrides/$package"
  if [ -f "$src/packaging/lintian/${package/-$bits-/-BITS-}" ]; then
    cat "$src/packaging/lintian/${package/-$bits-/-BITS-}" >>"$root/usr/share/lintian/overrides/$package"
  fi
  # Folders and programs 0755, everything else (shared libraries too) 0644.
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  [ ! -d "$root/usr/bin" ] || chmod 0755 "$root"/usr/bin/*
  mkdir -p "$root/DEBIAN"
  sed -e "s|@VERSION@|$debversion|; s|@ARCH@|$arch|; s|@BITS@|$bits|g; s|@MAINTAINER@|$maintainer|" \
    -e "s|@SIZE@|$(du -sk --exclude=DEBIAN "$root" | cut -f1)|; s|@DEPENDS@|$deps|" "$template" >"$root/DEBIAN/control"
  case $package in
    libmrvkt5810-*-1)
      echo "libmrvKT5810_$bits 1 $package (>= $version)" >"$root/DEBIAN/shlibs"
      symbols "$root" "$package" "$arch" "libmrvKT5810_$bits.so.1" "$src/driver/include/mrvKT5810.h" \
        'MRVKT5810_API ViStatus _VI_FUNC \(mrvKT5810_[A-Za-z0-9_]*\)(.*' '@MRVKT5810_1.0' ;;
    libkt5810run1)
      echo "libkt5810run 1 libkt5810run1 (>= $version)" >"$root/DEBIAN/shlibs"
      symbols "$root" "$package" "$arch" libkt5810run.so.1 "$src/runner/include/kt5810run.h" \
        'KT5810RUN_API .*[ *]\(kt5810run_[a-z0-9_]*\)(.*' '@Base' ;;
  esac
  # Public shared libraries in the loader's folders: ldconfig runs once dpkg has unpacked them.
  [ ! -f "$root/DEBIAN/shlibs" ] || echo "activate-noawait ldconfig" >"$root/DEBIAN/triggers"
  (cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
  # Every file in /etc is a conffile: an edited one is kept through upgrades, removed on purge.
  [ ! -d "$root/etc" ] || (cd "$root" && find etc -type f -printf '/%p\n' | sort) >"$root/DEBIAN/conffiles"
  chmod 0644 "$root"/DEBIAN/*
  local script
  for script in postinst prerm; do
    [ ! -f "$src/packaging/scripts/$package.$script" ] || install -m 0755 "$src/packaging/scripts/$package.$script" "$root/DEBIAN/$script"
  done
  find "$root" -newermt "@$SOURCE_DATE_EPOCH" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${package}_${debversion}_$arch.deb" >/dev/null
  echo "    $(basename "$out/${package}_${debversion}_$arch.deb")"
}

echo "==> packages in $out"
exact="(= $debversion)"
for arch in amd64 i386; do
  bits=64
  [ "$arch" = i386 ] && bits=32
  # Depends are computed on the amd64 files; the i386 libraries, built from the same source with the same
  # compiler, need the same libraries (of their own architecture), so they take the same list.
  [ "$arch" = i386 ] || {
    visa_deps=$(depends amd64 kt5810-visa)
    engine_deps=$(depends amd64 kt5810-engine)
    driver_deps=$(depends amd64 libmrvkt5810-64-1)
    runner_deps=$(depends amd64 libkt5810run1)
  }
  runner_deps_here=${runner_deps//libmrvkt5810-64-1/libmrvkt5810-$bits-1}
  finish kt5810-visa "$arch" "$visa_deps"
  finish kt5810-engine "$arch" "$engine_deps, kt5810-visa $exact"
  finish "libmrvkt5810-$bits-1" "$arch" "$driver_deps, kt5810-engine $exact, kt5810-visa $exact"
  finish libkt5810run1 "$arch" "$runner_deps_here"
  finish libmrvkt5810-dev "$arch" "libmrvkt5810-$bits-1 $exact, libkt5810run1 $exact, kt5810-visa $exact"
done
tools_deps=$(depends amd64 kt5810-tools)
# adduser: the postinst makes the station's system user.
finish kt5810-tools amd64 "$tools_deps, adduser"
# The Python package loads the driver and the runner by their run-time names (libmrvKT5810_64.so.1,
# libkt5810run.so.1) when the -dev package with the unversioned links is not installed.
finish python3-kt5810 amd64 "python3:any, libmrvkt5810-64-1 $exact, libkt5810run1 $exact"
