#!/usr/bin/env bash
# Builds every release artifact of zpk from the checkout's HEAD into OUTDIR:
#
#   packaging/release.sh OUTDIR
#
#   zpk-V.tar.gz                 the tracked files, under zpk-V/; also the
#                                Python package's source distribution
#   zpk-V-linux-x86_64.tar.gz    the static zpk, its man page, LICENSE,
#   zpk-V-linux-aarch64.tar.gz   README.md, NEWS.md and loader/, the loader's
#                                unpacker as source (doc/loader.md)
#   zpk-V-win64.zip              zpk.exe, the DLL and its import library, the
#                                headers, pkg-config files and CMake package,
#                                loader/, the manual as text, LICENSE,
#                                README.md, NEWS.md
#   zpk_V_amd64.deb, libzpkcodec0_V_amd64.deb, libzpkcodec-dev_V_amd64.deb
#   zpk-P-cp311-abi3-manylinux_2_17_x86_64.whl
#                                the Python package for CPython 3.11 and
#                                every later one on Linux x86-64, built with
#                                Debian's /usr/bin/python3 and checked against
#                                the manylinux_2_17 policy (P is V in the
#                                normal form of a package version: 0.09.1 is
#                                0.9.1)
#   SHA256SUMS                   over all of the above
#   SHA256SUMS.asc               when ZPK_RELEASE_KEY names a GnuPG key: its
#                                detached, armored signature of SHA256SUMS
#
# V is the version of src/codec/version.h, the one place that holds it. Every
# artifact is made from the exported HEAD in a scratch folder (nothing is
# written to the source tree), with its dates taken from SOURCE_DATE_EPOCH
# (default: the commit's date), so that two runs from the same commit give the
# same bytes wherever and whenever they run. ZPK_RELEASE_JOBS sets the build's
# parallelism (default: every core); ZPK_RELEASE_KEEP=1 leaves the scratch
# folder, with the builds' logs, behind. The signature is the one artifact
# whose bytes differ between runs (it carries the time of signing).
set -euo pipefail

die() {
  echo "release.sh: $*" >&2
  exit 1
}

if [ $# -ne 1 ] || [ "${1:0:1}" = - ]; then
  echo "usage: packaging/release.sh OUTDIR" >&2
  exit 2
fi

# Each tool the build needs, with the Debian package that installs it; all the
# missing ones are named at once.
require_tools() {
  local missing=() packages=() pair tool package
  for pair in git:git cmake:cmake ninja:ninja-build g++:g++ gcc:gcc tar:tar gzip:gzip \
      python3:python3 groff:groff-base sha256sum:coreutils \
      aarch64-linux-gnu-g++:g++-aarch64-linux-gnu \
      x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix \
      x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64 \
      x86_64-w64-mingw32-objdump:binutils-mingw-w64-x86-64 \
      dpkg-buildpackage:dpkg-dev dh:debhelper readelf:binutils; do
    tool=${pair%%:*}
    package=${pair#*:}
    if ! command -v "$tool" >/dev/null 2>&1; then
      missing+=("$tool")
      packages+=("$package")
    fi
  done
  # The wheel: Debian's Python with its headers; the package's own build
  # backend needs nothing else.
  if [ ! -e /usr/include/python3.11/Python.h ]; then
    missing+=("/usr/include/python3.11/Python.h")
    packages+=(python3-dev)
  fi
  if [ -n "${ZPK_RELEASE_KEY:-}" ] && ! command -v gpg >/dev/null 2>&1; then
    missing+=(gpg)
    packages+=(gnupg)
  fi
  # The static aarch64 zpk links the target's static C library.
  if [ ! -e /usr/aarch64-linux-gnu/lib/libc.a ]; then
    missing+=("/usr/aarch64-linux-gnu/lib/libc.a")
    packages+=(libc6-dev-arm64-cross)
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    # Each package once, with bash alone: the tools that would sort may be
    # the missing ones.
    local -A seen=()
    local unique=()
    for package in "${packages[@]}"; do
      [ -n "${seen[$package]:-}" ] || unique+=("$package")
      seen[$package]=1
    done
    die "missing: ${missing[*]}; install with: apt-get install ${unique[*]}"
  fi
}
require_tools

top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel 2>/dev/null) ||
  die "run from a git checkout of zpk (the release is made from its HEAD)"
version=$(sed -n 's/^#define ZPK_VERSION "\([0-9.]*\)".*/\1/p' "$top/src/codec/version.h")
[ -n "$version" ] || die "no ZPK_VERSION in src/codec/version.h"
if [ -n "$(git -C "$top" status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: the working tree has uncommitted changes; the release is made from HEAD without them" >&2
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct)}
# Timestamps that are printed (the Debian changelog) and those that tools
# read from the clock are UTC, whatever the machine's zone and language.
export TZ=UTC LC_ALL=C.UTF-8
umask 022
# The compilers and flags are the release's own, whatever the caller's
# environment would add (CMake reads CC, CXX and the flag variables; dpkg
# reads DEB_BUILD_OPTIONS and the DEB_*FLAGS_* overrides).
unset CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS DEB_BUILD_OPTIONS DEB_BUILD_PROFILES
while IFS= read -r variable; do
  unset "$variable"
done < <(compgen -e | grep -E '^DEB_[A-Z]*FLAGS(_MAINT)?_(SET|APPEND|PREPEND|STRIP)$' || true)
jobs=${ZPK_RELEASE_JOBS:-$(nproc)}

mkdir -p "$1"
out=$(cd "$1" && pwd)
case ${TMPDIR:-/tmp} in
  *[[:space:]]*) die "TMPDIR has a space in its path, which compiler flags cannot carry; set it to another folder" ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/zpk-release-XXXXXX")
if [ -n "${ZPK_RELEASE_KEEP:-}" ]; then
  echo "release.sh: the scratch folder is $work"
else
  trap 'rm -rf "$work"' EXIT
fi
name=zpk-$version
src=$work/$name

# Modes and owners are fixed here and by the archivers, so that nothing of the
# builder's umask or account reaches an archive: folders and programs 0755,
# everything else 0644.
normalize_modes() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -perm /111 -exec chmod 0755 {} +
  find "$1" -type f ! -perm /111 -exec chmod 0644 {} +
}

# tar.gz of folder $2 (inside $1) in name order, every member owned by root
# with the release's date; gzip -n keeps the name and time out of its header.
make_tarball() {
  normalize_modes "$1/$2"
  tar -C "$1" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" --no-acls --no-xattrs -cf - "$2" | gzip -9 -n >"$3"
}

# zip of folder $2 (inside $1): members in name order, each dated
# SOURCE_DATE_EPOCH (in UTC; a zip cannot hold a date before 1980), with
# Unix modes 0755/0644, no extra fields, deflated at level 9.
make_zip() {
  normalize_modes "$1/$2"
  python3 - "$1" "$2" "$3" <<'EOF'
import os, sys, time, zipfile
base, folder, target = sys.argv[1:]
stamp = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
paths = []
for root, dirs, files in os.walk(os.path.join(base, folder)):
    paths += [os.path.join(root, d) for d in dirs] + [os.path.join(root, f) for f in files]
paths.append(os.path.join(base, folder))
with zipfile.ZipFile(target, "w") as z:
    for path in sorted(paths):
        name = os.path.relpath(path, base).replace(os.sep, "/")
        mode = os.stat(path).st_mode & 0o777
        if os.path.isdir(path):
            info = zipfile.ZipInfo(name + "/", stamp)
            info.external_attr = (0o40000 | mode) << 16 | 0x10
            z.writestr(info, b"")
        else:
            info = zipfile.ZipInfo(name, stamp)
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
EOF
}

# --- the source -----------------------------------------------------------
echo "== source $name (HEAD $(git -C "$top" rev-parse --short HEAD), SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
mkdir -p "$src"
git -C "$top" archive --format=tar HEAD | tar -C "$src" -xf -
make_tarball "$work" "$name" "$out/$name.tar.gz"

# --- the builds -----------------------------------------------------------
# The folders of the build stay out of the binaries (__FILE__ and any debug
# information name paths from "."), so that the bytes do not depend on where
# the scratch folder lies.
configure() {
  local build=$1
  shift
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZPK_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$src=. -ffile-prefix-map=$build=." "$@" >"$build.log" ||
    { cat "$build.log" >&2; die "configure of $build failed"; }
}
# build_and_stage BUILD STAGE [--strip]
build_and_stage() {
  local build=$1 stage=$2
  shift 2
  cmake --build "$build" -j "$jobs" >>"$build.log" || { cat "$build.log" >&2; die "build of $build failed"; }
  cmake --install "$build" --prefix "$stage" "$@" >>"$build.log"
}

# The static command for each Linux processor.
linux_tarball() {
  local arch=$1 build=$work/build-linux-$1 folder=$name-linux-$1
  shift
  echo "== $folder.tar.gz"
  configure "$build" "$@"
  build_and_stage "$build" "$work/stage-linux-$arch" --strip
  mkdir -p "$work/$folder"
  cp "$work/stage-linux-$arch/bin/zpk" "$work/stage-linux-$arch/share/man/man1/zpk.1" \
    "$src/LICENSE" "$src/README.md" "$src/NEWS.md" "$work/$folder/"
  cp -r "$work/stage-linux-$arch/share/zpk/loader" "$work/$folder/"
  make_tarball "$work" "$folder" "$out/$folder.tar.gz"
}
linux_tarball x86_64
linux_tarball aarch64 -DCMAKE_TOOLCHAIN_FILE="$src/cmake/aarch64-linux-gnu.cmake"

# Windows: the DLL build (zpk.exe links the codec statically in it too). The
# PE headers' link time is left out (0). They are stripped as they are linked
# (-s), not afterwards: strip writes a new time into a PE header (the current
# one, or SOURCE_DATE_EPOCH where that is set).
echo "== $name-win64.zip"
win_build=$work/build-win64
configure "$win_build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/x86_64-w64-mingw32.cmake" -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_EXE_LINKER_FLAGS="-static -s -Wl,--no-insert-timestamp" \
  -DCMAKE_SHARED_LINKER_FLAGS="-s -Wl,--no-insert-timestamp"
win=$work/$name-win64
build_and_stage "$win_build" "$win"
# Windows has no man: the manual as plain ASCII text, without the terminal's bold
# and underlining.
groff -man -Tascii -P-cbou "$win/share/man/man1/zpk.1" >"$win/zpk.txt"
mv "$win/share/zpk/loader" "$win/loader"
rm -r "$win/share"
cp "$src/LICENSE" "$src/README.md" "$src/NEWS.md" "$win/"
make_zip "$work" "$name-win64" "$out/$name-win64.zip"

# --- the Debian packages --------------------------------------------------
echo "== Debian packages"
deb=$work/deb/$name
mkdir -p "$work/deb"
cp -a "$src" "$deb"
cp -a "$src/packaging/debian" "$deb/debian"
# The changelog is made from NEWS.md: the release's items, with the version
# of version.h and the release's date. Its maintainer is the control file's.
maintainer=$(sed -n 's/^Maintainer: //p' "$deb/debian/control")
{
  echo "zpk ($version) unstable; urgency=medium"
  echo
  awk -v v="$version" '
    /^## / { inside = ($2 == v); next }
    !inside { next }
    /^- / { if (item != "") print item; item = substr($0, 3); next }
    /^  / && item != "" { sub(/^ +/, ""); item = item " " $0; next }
    END { if (item != "") print item }' "$src/NEWS.md" |
    while IFS= read -r item; do
      printf '%s\n' "$item" | fold -s -w 74 | sed -e 's/ *$//' -e '1s/^/  * /' -e '2,$s/^/    /'
    done
  echo
  echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} >"$deb/debian/changelog"
grep -q '^  \* ' "$deb/debian/changelog" || die "NEWS.md has no items under '## $version'"
# The machine-readable copyright file carries LICENSE: its copyright line
# and, as the Expat license's text, the rest.
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: zpk"
  echo "Upstream-Contact: $maintainer"
  echo
  echo "Files: *"
  echo "Copyright: $(sed -n 's/^Copyright (c) //p' "$src/LICENSE")"
  echo "License: Expat"
  sed -e '1,/^Copyright (c) /d' "$src/LICENSE" | sed -e '/./,$!d' -e 's/^$/./' -e 's/^/ /'
} >"$deb/debian/copyright"
(cd "$deb" && dpkg-buildpackage -b -us -uc -j"$jobs") >"$work/deb.log" 2>&1 ||
  { cat "$work/deb.log" >&2; die "dpkg-buildpackage failed"; }
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
for p in zpk libzpkcodec0 libzpkcodec-dev; do
  cp "$work/deb/${p}_${version}_$arch.deb" "$out/"
done

# --- the Python wheel -----------------------------------------------------
# One wheel for CPython 3.11 and every later one: the package's own build
# backend, run by Debian's /usr/bin/python3, builds the extension against the
# limited API of 3.11 (abi3) from a copy of the exported tree. It writes the
# wheel's members in name order, dated SOURCE_DATE_EPOCH, with fixed modes,
# and compiles from paths that name none of the build's folders, so that it
# is the same on every run. Its platform tag, manylinux_2_17_x86_64, is a
# promise: that the extension needs no library and no symbol version beyond
# what every such system has, which packaging/check-wheel.sh checks (as
# auditwheel would) before the wheel is released.
pyversion=$(/usr/bin/python3 -c 'import sys; print(".".join(str(int(p)) for p in sys.argv[1].split(".")))' "$version")
wheel_platform=manylinux_2_17_x86_64
wheel=zpk-$pyversion-cp311-abi3-$wheel_platform.whl
echo "== $wheel"
wheel_src=$work/wheel/$name
mkdir -p "$work/wheel"
cp -a "$src" "$wheel_src"
normalize_modes "$wheel_src"
/usr/bin/python3 "$wheel_src/python/backend/zpk_build.py" wheel "$work/wheel/out" --platform-tag "$wheel_platform" \
  >"$work/wheel.log" 2>&1 || { cat "$work/wheel.log" >&2; die "the wheel's build failed"; }
[ -f "$work/wheel/out/$wheel" ] ||
  die "the wheel's build wrote $(cd "$work/wheel/out" && ls | xargs), not $wheel"
"$src/packaging/check-wheel.sh" "$work/wheel/out/$wheel" || die "$wheel breaks the $wheel_platform policy"
cp "$work/wheel/out/$wheel" "$out/"

# --- the checksums --------------------------------------------------------
(
  cd "$out"
  rm -f SHA256SUMS.asc
  sha256sum "$name.tar.gz" "$name-linux-x86_64.tar.gz" "$name-linux-aarch64.tar.gz" "$name-win64.zip" \
    "zpk_${version}_$arch.deb" "libzpkcodec0_${version}_$arch.deb" "libzpkcodec-dev_${version}_$arch.deb" \
    "$wheel" >SHA256SUMS
)
# The signature, with the key that ZPK_RELEASE_KEY names (an id, fingerprint
# or user id of a secret key in the caller's keyring, GNUPGHOME if set).
# --batch: no question is asked; a key with a passphrase takes it from the
# caller's agent.
if [ -n "${ZPK_RELEASE_KEY:-}" ]; then
  echo "== SHA256SUMS.asc (key $ZPK_RELEASE_KEY)"
  gpg --batch --yes --local-user "$ZPK_RELEASE_KEY" --armor --detach-sign \
    --output "$out/SHA256SUMS.asc" "$out/SHA256SUMS" ||
    die "gpg could not sign SHA256SUMS with the key '$ZPK_RELEASE_KEY'"
fi
echo "== done: $out"
(cd "$out" && ls -l $(awk '{print $2}' SHA256SUMS) SHA256SUMS $([ -e SHA256SUMS.asc ] && echo SHA256SUMS.asc))
