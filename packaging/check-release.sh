#!/usr/bin/env bash
# Checks the release that packaging/release.sh makes of HEAD, run from a clean
# clone as root (it installs and purges the Debian packages):
#
#   packaging/check-release.sh [NATIVE_ZPK]
#
# NATIVE_ZPK is a zpk built natively from this tree, whose packed files every
# artifact's must equal (default build/zpk, as the README's build command
# leaves it; .ci/run's release step passes its native step's build-native/zpk).
# The sample files are expected at ../shared/corpus (ZPK_CORPUS_DIR
# overrides); without them the round trips pack README.md and NATIVE_ZPK.
#
# The release as a user gets it: packaging/release.sh runs twice, in two scratch
# folders and a few seconds apart, and every artifact must be the same byte
# for byte; lintian must pass the Debian packages without an error or a
# warning. Then each artifact is used as a user would: the packages installed
# with apt-get (the command, its man page, a C program through pkg-config and
# a CMake project through find_package against the installed library), then
# purged, leaving none of their files; the Windows zip unpacked and run under
# wine; each Linux tarball's zpk run (the aarch64 one under qemu); the source
# tarball built and tested where no git repository is; the wheel tested in
# every CPython from 3.11 and the READMEs' Python install commands run with
# the release's files (python/ci.sh). Every packed file must equal the native
# build's. The packages are purged and wine stopped however
# the check ends.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
native=$(realpath -m "${1:-$top/build/zpk}")
if [ $# -gt 1 ]; then
  echo "usage: packaging/check-release.sh [NATIVE_ZPK]" >&2
  exit 2
fi
if [ ! -x "$native" ]; then
  echo "packaging/check-release.sh: no zpk at $native (build one with the README's build command, or name one)" >&2
  exit 2
fi
cd "$top"
export DEBIAN_FRONTEND=noninteractive
# shellcheck source=../.ci/wine.sh
. .ci/wine.sh

check_release() {
  local packages=(zpk libzpkcodec0 libzpkcodec-dev)
  local p
  for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok'; then
      echo "$p is installed already: this check installs and purges it, so remove it first"
      return 1
    fi
  done
  local version
  version=$(sed -n 's/^#define ZPK_VERSION "\([0-9.]*\)".*/\1/p' src/codec/version.h)
  # Not local: the clean-up at the shell's exit needs it.
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/zpk-release-ci-XXXXXX")
  # Runs when the script exits, after the function's locals are gone.
  release_cleanup() {
    local installed=()
    for p in zpk libzpkcodec0 libzpkcodec-dev; do
      if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok'; then
        installed+=("$p")
      fi
    done
    if [ ${#installed[@]} -gt 0 ]; then
      apt-get purge -y -q "${installed[@]}" >/dev/null || true
    fi
    stop_wine
    # The agents that the step's keyrings started, and only those.
    local home
    for home in "$tmp/gnupg" "$tmp/gnupg-user"; do
      if [ -d "$home" ]; then
        GNUPGHOME=$home gpgconf --kill all >/dev/null 2>&1 || true
      fi
    done
    rm -rf "$tmp"
  }
  trap release_cleanup EXIT

  # A missing tool is named, with its package.
  mkdir "$tmp/path"
  ln -s /usr/bin/* "$tmp/path/"
  rm "$tmp/path/dpkg-buildpackage"
  local message rc=0
  message=$(PATH=$tmp/path packaging/release.sh "$tmp/never" 2>&1) || rc=$?
  if [ $rc -ne 1 ] || [[ $message != *"dpkg-buildpackage"*"apt-get install dpkg-dev"* ]] || [ -e "$tmp/never" ]; then
    echo "without dpkg-buildpackage, release.sh said (status $rc): $message"
    return 1
  fi
  echo "without dpkg-buildpackage: $message"

  # A throwaway signing key, without a passphrase, in a keyring of its own.
  # Not local: the clean-up stops its agent.
  export GNUPGHOME=$tmp/gnupg
  mkdir -m 700 "$GNUPGHOME"
  gpg --batch --quiet --passphrase '' --quick-generate-key 'zpk CI throwaway key <ci@zpk.invalid>' ed25519 sign 1d
  local key
  key=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')
  [ -n "$key" ]

  # Two builds, compared; the second signs its checksums. The signature is
  # the one file that differs from run to run (it carries its time).
  mkdir "$tmp/t1" "$tmp/t2"
  TMPDIR=$tmp/t1 packaging/release.sh "$tmp/out"
  sleep 2
  TMPDIR=$tmp/t2 ZPK_RELEASE_KEY=$key packaging/release.sh "$tmp/again"
  [ ! -e "$tmp/out/SHA256SUMS.asc" ]
  diff <(ls "$tmp/out") <(ls "$tmp/again" | grep -vx 'SHA256SUMS\.asc')
  local f
  for f in "$tmp/out"/*; do
    cmp "$f" "$tmp/again/${f##*/}"
  done
  echo "reproducible: $(cd "$tmp/out" && ls | xargs)"
  (cd "$tmp/out" && sha256sum -c SHA256SUMS)
  local pyversion wheel
  pyversion=$(python3 -c 'import sys; print(".".join(str(int(p)) for p in sys.argv[1].split(".")))' "$version")
  wheel=zpk-$pyversion-cp311-abi3-manylinux_2_17_x86_64.whl
  grep -q "  $wheel\$" "$tmp/out/SHA256SUMS"
  [ "$(wc -l <"$tmp/out/SHA256SUMS")" -eq 8 ]

  # The signature, checked as a user checks it (doc/releasing.md) with the
  # public key alone in a keyring of the user's; a SHA256SUMS with one
  # checksum's first digit changed must fail.
  head -n 1 "$tmp/again/SHA256SUMS.asc" | grep -qx -- '-----BEGIN PGP SIGNATURE-----'
  local user=$tmp/gnupg-user
  mkdir -m 700 "$user"
  gpg --batch --armor --export "$key" | GNUPGHOME=$user gpg --batch --quiet --import
  GNUPGHOME=$user gpg --batch --verify "$tmp/again/SHA256SUMS.asc" "$tmp/again/SHA256SUMS"
  mkdir "$tmp/forged"
  cp "$tmp/again/SHA256SUMS.asc" "$tmp/forged/"
  awk 'NR == 1 { c = substr($0, 1, 1); $0 = (c == "0" ? "1" : "0") substr($0, 2) } { print }' \
    "$tmp/again/SHA256SUMS" >"$tmp/forged/SHA256SUMS"
  if cmp -s "$tmp/forged/SHA256SUMS" "$tmp/again/SHA256SUMS"; then
    echo "the changed SHA256SUMS is the same as the signed one"
    return 1
  fi
  if GNUPGHOME=$user gpg --batch --verify "$tmp/forged/SHA256SUMS.asc" "$tmp/forged/SHA256SUMS" 2>"$tmp/forged/gpg.log"; then
    echo "a changed SHA256SUMS passed the signature check"
    return 1
  fi
  grep -q 'BAD signature' "$tmp/forged/gpg.log"
  echo "signature: SHA256SUMS verifies with the public key; a changed copy fails ($(grep -o 'BAD signature.*' "$tmp/forged/gpg.log"))"
  local debs=("$tmp/out"/zpk_"$version"_amd64.deb "$tmp/out"/libzpkcodec0_"$version"_amd64.deb
              "$tmp/out"/libzpkcodec-dev_"$version"_amd64.deb)
  for f in "${debs[@]}"; do
    echo "--- lintian ${f##*/}"
    lintian --display-info --pedantic --fail-on error,warning "$f"
    dpkg -c "$f"
  done

  # What each zpk packs is compared with the native build's packing.
  local corpus=${ZPK_CORPUS_DIR:-../shared/corpus}
  local samples=("$corpus/alice29.txt" "$corpus/fasm.elf")
  if [ ! -d "$corpus" ]; then
    echo "no sample files at $corpus: the round trips pack README.md and $native instead"
    samples=(README.md "$native")
  fi
  mkdir "$tmp/samples" "$tmp/expected"
  for f in "${samples[@]}"; do
    # A name of its own, so that a sample copied beside a zpk under test can
    # never replace it (without the sample files one of them is a zpk).
    cp "$f" "$tmp/samples/sample-${f##*/}"
    "$native" e "$f" "$tmp/expected/sample-${f##*/}.zpk" >/dev/null
  done
  # round_trip DIR ZPK...: the given zpk (with its emulator) packs and unpacks
  # every sample, run from DIR with relative names (as wine needs them).
  round_trip() {
    local dir=$1 s
    shift
    cp "$tmp/samples"/* "$dir/"
    for s in "$tmp/samples"/*; do
      s=${s##*/}
      (cd "$dir" && "$@" e "$s" "$s.zpk" >/dev/null && "$@" d "$s.zpk" "$s.out" >/dev/null)
      cmp "$dir/$s.zpk" "$tmp/expected/$s.zpk"
      cmp "$dir/$s.out" "$tmp/samples/$s"
    done
  }

  # The Debian packages, installed, used and purged.
  mkdir "$tmp/deb"
  for f in "${debs[@]}"; do
    dpkg-deb --fsys-tarfile "$f" | tar -tf - | sed 's|^\./|/|; s|/$||' | grep -v '^$' >>"$tmp/deb/paths"
  done
  local path
  while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      echo "$path" >>"$tmp/deb/existing"
    fi
  done <"$tmp/deb/paths"
  touch "$tmp/deb/existing"
  apt-get install -y -q --no-install-recommends "${debs[@]}"
  [ "$(command -v zpk)" = /usr/bin/zpk ]
  round_trip "$tmp/deb" zpk
  [ "$(man -w zpk)" = /usr/share/man/man1/zpk.1.gz ]
  # The loader's unpacker comes with -dev.
  cmp /usr/share/zpk/loader/zpk_load.c src/loader/zpk_load.c
  cmp /usr/share/zpk/loader/zpk_load.h src/loader/zpk_load.h
  dpkg -S /usr/share/zpk/loader/zpk_load.c | grep -q '^libzpkcodec-dev:'
  echo "man -w zpk: $(man -w zpk)"
  # C99 through pkg-config, linked against the installed shared library.
  # shellcheck disable=SC2046
  env -u PKG_CONFIG_PATH cc -std=c99 -Wall -Wextra -Werror -pedantic tests/capi/c_consumer.c \
    $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs zpk) -o "$tmp/deb/c_consumer"
  readelf -d "$tmp/deb/c_consumer" | grep -q 'NEEDED.*\[libzpkcodec\.so\.0\]'
  local pairs=()
  for f in "$tmp/samples"/*; do
    pairs+=("$f" "$tmp/deb/${f##*/}.c.zpk")
  done
  env -u LD_LIBRARY_PATH "$tmp/deb/c_consumer" "$version" "${pairs[@]}"
  for f in "$tmp/samples"/*; do
    cmp "$tmp/deb/${f##*/}.c.zpk" "$tmp/expected/${f##*/}.zpk"
  done
  # find_package(zpk) in a project of its own: zpk::codec, the shared library.
  cmake -S tests/cli/consumer -B "$tmp/deb/consumer" -G Ninja -DZPK_WANTED_VERSION="$version" >/dev/null
  cmake --build "$tmp/deb/consumer" >/dev/null
  readelf -d "$tmp/deb/consumer/consumer" | grep -q 'NEEDED.*\[libzpkcodec\.so\.0\]'
  "$tmp/deb/consumer/consumer"
  for f in "$tmp/samples"/*; do
    "$tmp/deb/consumer/pack_file" "$f" "$tmp/deb/${f##*/}.cxx.zpk"
    cmp "$tmp/deb/${f##*/}.cxx.zpk" "$tmp/expected/${f##*/}.zpk"
  done
  echo "installed packages: zpk, man page, C consumer and CMake consumer pass"
  apt-get purge -y -q "${packages[@]}"
  local left=0
  while read -r path; do
    if { [ -e "$path" ] || [ -L "$path" ]; } && ! grep -qxF "$path" "$tmp/deb/existing"; then
      echo "left behind after the purge: $path"
      left=1
    fi
  done <"$tmp/deb/paths"
  [ $left -eq 0 ]
  echo "purged: none of the $(wc -l <"$tmp/deb/paths") paths of the packages is left but those there before"

  # The Linux tarballs: one static file each.
  local arch dir
  for arch in x86_64 aarch64; do
    dir=$tmp/linux-$arch
    mkdir "$dir"
    tar -C "$dir" -xzf "$tmp/out/zpk-$version-linux-$arch.tar.gz"
    dir=$dir/zpk-$version-linux-$arch
    [ "$(ls "$dir" | xargs)" = "LICENSE NEWS.md README.md loader zpk zpk.1" ]
    cmp "$dir/loader/zpk_load.c" src/loader/zpk_load.c
    cmp "$dir/loader/zpk_load.h" src/loader/zpk_load.h
    if readelf -l "$dir/zpk" | grep -q INTERP; then
      echo "the $arch zpk is not static"
      return 1
    fi
  done
  round_trip "$tmp/linux-x86_64/zpk-$version-linux-x86_64" ./zpk
  round_trip "$tmp/linux-aarch64/zpk-$version-linux-aarch64" /usr/bin/qemu-aarch64-static ./zpk
  echo "Linux tarballs: x86_64 and aarch64 (qemu) round trips pass"

  # The Windows zip, in a fresh folder, under wine.
  mkdir "$tmp/win"
  python3 -m zipfile -e "$tmp/out/zpk-$version-win64.zip" "$tmp/win"
  dir=$tmp/win/zpk-$version-win64
  local pe dll
  while IFS= read -r pe; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$pe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z'); do
      if ! [[ $dll =~ ^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|advapi32|shell32|user32)\.dll$ ]]; then
        echo "${pe#"$dir"/} imports $dll, which is not a system DLL"
        return 1
      fi
    done
    # The PE header's link time (the COFF header's TimeDateStamp) is 0.
    local stamp
    stamp=$(python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read()
print(struct.unpack_from("<I", d, struct.unpack_from("<I", d, 0x3c)[0] + 8)[0])' "$pe")
    if [ "$stamp" != 0 ]; then
      echo "${pe#"$dir"/} carries the link time $stamp"
      return 1
    fi
    echo "${pe#"$dir"/}: system DLLs only, no link time"
  done < <(find "$dir" -iname '*.exe' -o -iname '*.dll')
  start_wine "$tmp/wine"
  mkdir "$tmp/win/run"
  cp "$dir/bin/zpk.exe" "$dir/bin/libzpkcodec.dll" "$tmp/win/run/"
  round_trip "$tmp/win/run" /usr/lib/wine/wine64 zpk.exe
  # shellcheck disable=SC2046
  x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Werror -pedantic tests/capi/c_consumer.c \
    $(PKG_CONFIG_LIBDIR=$dir/lib/pkgconfig pkg-config --cflags --libs zpk) -o "$tmp/win/run/c_consumer.exe"
  pairs=()
  for f in "$tmp/samples"/*; do
    pairs+=("${f##*/}" "${f##*/}.c.zpk")
  done
  (cd "$tmp/win/run" && /usr/lib/wine/wine64 c_consumer.exe "$version" "${pairs[@]}")
  for f in "$tmp/samples"/*; do
    cmp "$tmp/win/run/${f##*/}.c.zpk" "$tmp/expected/${f##*/}.zpk"
  done
  cmp "$dir/loader/zpk_load.c" src/loader/zpk_load.c
  cmp "$dir/loader/zpk_load.h" src/loader/zpk_load.h
  echo "Windows zip: zpk.exe and the C consumer against the import library pass under wine"

  # The source tarball, where no git repository is: the README's two set-up
  # commands, the build with its round trip and the test suite (which skips
  # what needs the sample files, absent beside it).
  mkdir "$tmp/source"
  tar -C "$tmp/source" -xzf "$tmp/out/zpk-$version.tar.gz"
  dir=$tmp/source/zpk-$version
  if git -C "$dir" rev-parse --git-dir >/dev/null 2>&1; then
    echo "$dir lies inside a git repository"
    return 1
  fi
  # The commands as the README has them (grep fails the step where it has
  # them no more).
  local readme_build readme_test
  readme_build=$(grep -m1 '^cmake -S \. -B build -G Ninja && cmake --build build && build/zpk e ' README.md)
  readme_test=$(grep -m1 -xF 'cmake -S . -B build -G Ninja && cmake --build build && ctest --test-dir build -j "$(nproc)" --output-on-failure --no-tests=error' README.md)
  (cd "$dir" && bash -c "$readme_build") | tail -1 | grep -qx 'round trip identical'
  (cd "$dir" && bash -c "$readme_test") >"$tmp/source/ctest.log" || { cat "$tmp/source/ctest.log"; return 1; }
  grep -E 'tests passed|tests failed' "$tmp/source/ctest.log"
  for f in "$tmp/samples"/*; do
    "$dir/build/zpk" e "$f" "$tmp/source/${f##*/}.zpk" >/dev/null
    cmp "$tmp/source/${f##*/}.zpk" "$tmp/expected/${f##*/}.zpk"
  done
  echo "source tarball: the README's build command builds and round-trips, its test command passes"

  # The release's wheel in every CPython from 3.11, with the package's tests;
  # the READMEs' install commands with the release's wheel and source
  # tarball, each installed package packing the samples to the native bytes
  # (python/ci.sh).
  python/ci.sh tests "$tmp/out/$wheel" "$native"
  python/ci.sh install "$tmp/out/$wheel" "$native" "$tmp/out/zpk-$version.tar.gz"
  (cd "$tmp/out" && ls -l)
}

check_release
