#!/usr/bin/env bash
# Holds the loader's unpacker small: compiles src/loader/zpk_load.c as a boot
# loader would (-Os -ffreestanding -fno-stack-protector -nostdlib -c) for
# x86-64, i386 and aarch64, with the default 32-bit table and the compact 24-
# and 20-bit ones, prints the table of code sizes and stack, and fails when
#   - an object needs any symbol from outside (nm -u lists one),
#   - the x86-64 or i386 code of the default table is above 768 bytes,
#   - a function's stack (-fstack-usage) is above 64 bytes.
# zpk_load_in_place calls zpk_load, so unpacking in place takes the stack of
# both; the table shows that sum too. The same objects at -O2, hosted, must
# need no symbol either (a compiler may turn a loop into a call of memset).
#
#   src/loader/check-size.sh [SOURCE]     (default: the zpk_load.c beside it)
#
# Needs gcc (its -m32 compiles such an object without gcc-multilib, which must
# not be installed: on Debian it removes the cross compilers) and
# aarch64-linux-gnu-gcc (Debian: gcc-aarch64-linux-gnu) with its binutils.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source=${1:-$here/zpk_load.c}
code_limit=768
stack_limit=64
flags=(-Os -ffreestanding -fno-stack-protector -nostdlib -c)
warnings=(-std=c99 -Wall -Wextra -Wpedantic -Werror)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "check-size: $*"
  failed=1
}

# target: name, compiler command, binutils prefix
targets=("x86-64|gcc|" "i386|gcc -m32|" "aarch64|aarch64-linux-gnu-gcc|aarch64-linux-gnu-")
printf '%-8s %-6s %6s %8s %8s %s\n' processor table "code" "stack" "in place" "(bytes; stack: the largest function's, and zpk_load_in_place + zpk_load)"
for t in "${targets[@]}"; do
  IFS='|' read -r name cc prefix <<<"$t"
  for bits in 32 24 20; do
    obj=$tmp/$name-$bits.o
    # shellcheck disable=SC2086
    $cc "${warnings[@]}" "${flags[@]}" -fstack-usage -DZPK_LOAD_TABLE_BITS="$bits" -I"$here" "$source" -o "$obj"
    su=${obj%.o}.su
    undefined=$("${prefix}nm" -u "$obj" | awk '{print $NF}' | xargs)
    [ -z "$undefined" ] || fail "$name, $bits-bit table: needs $undefined"
    code=$("${prefix}size" -A "$obj" | awk '$1 ~ /^\.text/ { s += $2 } END { print s + 0 }')
    largest=$(awk '{ if ($2 > m) m = $2 } END { print m + 0 }' "$su")
    in_place=$(awk '$1 ~ /:zpk_load(_in_place)?$/ { s += $2 } END { print s + 0 }' "$su")
    grep -q dynamic "$su" && ! grep -q 'dynamic,bounded' "$su" && fail "$name, $bits-bit table: unbounded stack"
    printf '%-8s %-6s %6d %8d %8d\n' "$name" "$bits" "$code" "$largest" "$in_place"
    if [ "$bits" = 32 ] && [ "$name" != aarch64 ] && [ "$code" -gt $code_limit ]; then
      fail "$name, 32-bit table: $code bytes of code, above $code_limit"
    fi
    [ "$largest" -le $stack_limit ] || fail "$name, $bits-bit table: a function takes $largest bytes of stack, above $stack_limit"
    # And at -O2 without -ffreestanding, where compilers are the readiest to
    # turn a loop into a call of memset or memcpy; but for i386, whose C
    # library headers only gcc-multilib brings.
    hosted=()
    [ "$name" = i386 ] && hosted=(-ffreestanding)
    # shellcheck disable=SC2086
    $cc "${warnings[@]}" -O2 "${hosted[@]}" -fno-stack-protector -c -DZPK_LOAD_TABLE_BITS="$bits" \
      -I"$here" "$source" -o "$tmp/o2.o"
    undefined=$("${prefix}nm" -u "$tmp/o2.o" | awk '{print $NF}' | xargs)
    [ -z "$undefined" ] || fail "$name, $bits-bit table, -O2 hosted: needs $undefined"
  done
done
if [ $failed -ne 0 ]; then
  exit 1
fi
echo "check-size: no symbol needed from outside; code of the default table within $code_limit bytes on x86-64 and i386; no function above $stack_limit bytes of stack"
