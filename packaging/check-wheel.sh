#!/usr/bin/env bash
# Checks a wheel's extensions against the manylinux policy its platform tag
# names, as auditwheel would, with readelf alone:
#
#   packaging/check-wheel.sh WHEEL
#   packaging/check-wheel.sh --policy manylinux_2_17_x86_64 FILE.so...
#   packaging/check-wheel.sh --self-test
#
# Each ELF file in the wheel (or each FILE) must be of the policy's processor,
# need no shared library but those the policy allows (the C library, the C++
# runtime, ...: what every system of the policy has), and use no symbol
# version newer than those libraries have there (GLIBC_2.17, GLIBCXX_3.4.19,
# CXXABI_1.3.7 and GCC_4.8.0 for manylinux_2_17). Prints what each file needs
# and its newest versions; exits 1 naming every library and symbol that breaks
# the policy, 2 on wrong use. Only manylinux_2_17_x86_64 (manylinux2014) is
# known here; another tag is refused rather than checked against the wrong
# table. --self-test builds, with cc, a library that meets the policy and two
# that break it (one calls arc4random, of GLIBC_2.36; one needs a library of
# its own) and checks that each gets its verdict.
set -euo pipefail

die() {
  echo "check-wheel.sh: $*" >&2
  exit 2
}

usage="usage: packaging/check-wheel.sh WHEEL | --policy TAG FILE... | --self-test"

# The check's own test: each library built here must get the verdict (exit
# status) and, for a breach, the finding it is built for.
self_test() {
  local dir rc=0
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  printf '#include <string.h>\nvoid copy(char *a, const char *b, size_t n) { memcpy(a, b, n); }\n' >"$dir/fits.c"
  printf '#include <stdlib.h>\nunsigned draw(void) { return arc4random(); }\n' >"$dir/new-glibc.c"
  printf 'int other(void) { return 1; }\n' >"$dir/other.c"
  printf 'int other(void);\nint call(void) { return other(); }\n' >"$dir/needs-other.c"
  cc -shared -fPIC -O2 "$dir/fits.c" -o "$dir/fits.so"
  cc -shared -fPIC -O2 "$dir/new-glibc.c" -o "$dir/new-glibc.so"
  cc -shared -fPIC -O2 "$dir/other.c" -o "$dir/libother.so"
  cc -shared -fPIC -O2 "$dir/needs-other.c" -L"$dir" -lother -o "$dir/needs-other.so"
  local name expected finding out status
  for name in fits:0: new-glibc:1:'uses arc4random@GLIBC_2.36, newer than' needs-other:1:'needs libother.so, which'; do
    IFS=: read -r name expected finding <<<"$name"
    status=0
    out=$("$0" --policy manylinux_2_17_x86_64 "$dir/$name.so" 2>&1) || status=$?
    printf '%s\n' "$out" | sed "s|$dir/||"
    if [ "$status" != "$expected" ] || { [ -n "$finding" ] && [[ $out != *"$finding"* ]]; }; then
      echo "self-test: $name.so got status $status, not $expected${finding:+ with '$finding'}"
      rc=1
    fi
  done
  [ $rc -eq 0 ] && echo "self-test: each library got its verdict"
  return $rc
}
if [ "${1:-}" = --self-test ]; then
  [ $# -eq 1 ] || die "$usage"
  self_test
  exit
fi

policy=
if [ "${1:-}" = --policy ]; then
  [ $# -ge 3 ] || die "$usage"
  policy=$2
  shift 2
  files=("$@")
else
  [ $# -eq 1 ] || die "$usage"
  wheel=$1
  [ -f "$wheel" ] || die "no wheel at $wheel"
  # name-version-interpreter-abi-platform.whl; a compressed platform tag
  # (a.b) is checked against each of its tags.
  name=${wheel##*/}
  name=${name%.whl}
  policy=${name##*-}
fi

# The policy's table: machine, libraries, and the newest version of each
# versioned name (versions compare as version numbers; CXXABI_TM_1 is
# allowed as well).
known_policy() {
  case $1 in
    manylinux_2_17_x86_64 | manylinux2014_x86_64)
      machine="Advanced Micro Devices X86-64"
      allowed_libs="libgcc_s.so.1 libstdc++.so.6 libm.so.6 libdl.so.2 librt.so.1 libc.so.6
        libnsl.so.1 libutil.so.1 libpthread.so.0 libresolv.so.2 libX11.so.6 libXext.so.6
        libXrender.so.1 libICE.so.6 libSM.so.6 libGL.so.1 libgobject-2.0.so.0
        libgthread-2.0.so.0 libglib-2.0.so.0 ld-linux-x86-64.so.2"
      declare -gA newest=([GLIBC]=2.17 [GLIBCXX]=3.4.19 [CXXABI]=1.3.7 [GCC]=4.8.0)
      ;;
    *) return 1 ;;
  esac
}

# Whether version $1 is at most $2.
at_most() {
  [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$2" ]
}

# Checks one ELF file, shown as $2; prints its findings, returns 1 on a breach.
check_file() {
  local file=$1 shown=$2 bad=0 lib version prefix number
  local header
  header=$(readelf -h "$file" 2>/dev/null) || { echo "$shown: not an ELF file"; return 1; }
  if ! grep -q "Machine: *$machine\$" <<<"$header"; then
    echo "$shown: built for $(sed -n 's/^ *Machine: *//p' <<<"$header"), not the policy's $machine"
    return 1
  fi
  local needed
  needed=$(readelf -d -W "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | xargs)
  echo "$shown: needs ${needed:-nothing}"
  for lib in $needed; do
    if ! grep -qw -- "$lib" <<<"$allowed_libs"; then
      echo "$shown: needs $lib, which $policy does not allow (only: $(xargs <<<"$allowed_libs"))"
      bad=1
    fi
  done
  # Every version the file asks of a library (.gnu.version_r), with the
  # symbols that ask for it, named in a breach.
  local versions
  versions=$(readelf -V -W "$file" | sed -n 's/^ *0x[0-9a-f]*: *Name: \([^ ]*\) .*/\1/p' | sort -u)
  local -A newest_seen=()
  for version in $versions; do
    prefix=${version%%_*}
    number=${version#*_}
    if [ "$version" = CXXABI_TM_1 ]; then
      continue
    fi
    if [ -z "${newest[$prefix]:-}" ] || ! [[ $number =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
      echo "$shown: asks for $version, a version $policy does not know: $(symbols_of "$file" "$version")"
      bad=1
      continue
    fi
    if ! at_most "$number" "${newest[$prefix]}"; then
      echo "$shown: uses $(symbols_of "$file" "$version"), newer than $policy allows (${prefix}_${newest[$prefix]})"
      bad=1
    fi
    if [ -z "${newest_seen[$prefix]:-}" ] || ! at_most "$number" "${newest_seen[$prefix]}"; then
      newest_seen[$prefix]=$number
    fi
  done
  local seen=() allowed=() p
  for p in GLIBC GLIBCXX CXXABI GCC; do
    if [ -n "${newest_seen[$p]:-}" ]; then
      seen+=("${p}_${newest_seen[$p]}")
    else
      seen+=("no $p")
    fi
    allowed+=("${p}_${newest[$p]}")
  done
  echo "$shown: newest versions $(IFS=,; echo "${seen[*]}" | sed 's/,/, /g') (allowed: $(IFS=,; echo "${allowed[*]}" | sed 's/,/, /g'))"
  return $bad
}

# The undefined symbols of $1 that ask for version $2, as name@version.
symbols_of() {
  readelf --dyn-syms -W "$1" | awk -v v="$2" '$7 == "UND" && $8 ~ ("@" v "( |$)") { sub(/ \(.*/, "", $8); print $8 }' |
    sort -u | xargs
}

tags=${policy//./ }
for tag in $tags; do
  known_policy "$tag" || die "no table for the policy $tag here (known: manylinux_2_17_x86_64, manylinux2014_x86_64)"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
shown=()
if [ -n "${wheel:-}" ]; then
  python3 -m zipfile -e "$wheel" "$scratch/wheel"
  files=()
  while IFS= read -r f; do
    if [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
      files+=("$f")
      shown+=("${f#"$scratch/wheel/"}")
    fi
  done < <(find "$scratch/wheel" -type f | sort)
  [ ${#files[@]} -gt 0 ] || { echo "${wheel##*/}: no ELF file in the wheel, nothing for $policy to check"; exit 1; }
else
  shown=("${files[@]}")
fi

rc=0
for tag in $tags; do
  known_policy "$tag"
  policy=$tag
  echo "== ${wheel:+${wheel##*/} }against $policy"
  for i in "${!files[@]}"; do
    check_file "${files[$i]}" "${shown[$i]}" || rc=1
  done
done
if [ $rc -eq 0 ]; then
  echo "== meets $tags"
else
  echo "== breaks $tags"
fi
exit $rc
