#!/usr/bin/env bash
# The Python package's checks in CI, from the top of a clone:
#
#   python/ci.sh tests WHEEL ZPK      the wheel in a fresh virtual environment
#                                     of every CPython from 3.11 on this
#                                     machine, the package's tests run there
#                                     against ZPK, the native command
#   python/ci.sh install WHEEL ZPK [TARBALL]
#                                     the README's and python/README.md's
#                                     install commands, exactly as printed,
#                                     each in a fresh virtual environment of
#                                     Debian's Python: from this clone, from
#                                     TARBALL (the release's source tarball;
#                                     default: one made from HEAD as the
#                                     release makes it) and from WHEEL, each
#                                     run in a folder that holds the file;
#                                     each installed package must pack the
#                                     sample files to ZPK's bytes
#
# No network is needed or used (PIP_NO_INDEX is set, so that a command that
# would reach for an index fails at once instead of waiting on it). The
# CPythons are Debian's /usr/bin/python3 and each of pyenv's
# ($PYENV_ROOT/versions/*, default /root/.pyenv) from 3.11 on; ZPK_PYTHONS,
# a list of interpreters, replaces them.
#
# The tests need pytest and Hypothesis, which only Debian's Python has
# (python3-pytest, python3-hypothesis): the virtual environments get none of
# them. The test runner alone sees them, through PYTHONPATH, from a folder
# that holds Debian's copies of pytest, Hypothesis and what they import and
# nothing else; the package under test is the one installed in the
# environment, imported from a folder where no source tree lies. mypy
# (Debian's is compiled for its own Python) is added to that folder only for
# Debian's Python; elsewhere the stub test skips, saying so.
set -euo pipefail

die() {
  echo "python/ci.sh: $*" >&2
  exit 2
}

cd "$(dirname "$0")/.."
top=$PWD
export PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1
# Only the files that the commands name are installed: a folder of wheels
# that pip may be pointed to on this machine is left out.
unset PIP_FIND_LINKS

# Every CPython from 3.11 on, one per line: the path and its version.
pythons() {
  local candidates=() p
  if [ -n "${ZPK_PYTHONS:-}" ]; then
    read -r -a candidates <<<"$ZPK_PYTHONS"
  else
    candidates=(/usr/bin/python3 "${PYENV_ROOT:-/root/.pyenv}"/versions/*/bin/python3)
  fi
  for p in "${candidates[@]}"; do
    [ -x "$p" ] || continue
    "$p" -c 'import sys; sys.exit(sys.implementation.name != "cpython" or sys.version_info < (3, 11))' \
      2>/dev/null || continue
    echo "$p $("$p" -c 'import platform; print(platform.python_version())')"
  done
}

# The folder that the test runner takes pytest and Hypothesis from: links to
# the files of these Debian packages in Debian's dist-packages.
runner_packages=(python3-pytest python3-hypothesis python3-attr python3-pluggy python3-py
                 python3-iniconfig python3-packaging python3-sortedcontainers python3-more-itertools
                 python3-importlib-metadata python3-zipp python3-tomli python3-exceptiongroup)
make_runner_path() {
  local folder=$1 with_mypy=$2 p entry
  mkdir -p "$folder"
  local packages=("${runner_packages[@]}")
  if [ "$with_mypy" = yes ]; then
    packages+=(mypy python3-mypy python3-mypy-extensions python3-typing-extensions)
  fi
  # A package that is not installed (exceptiongroup, needed before 3.11
  # only) lists nothing.
  for p in "${packages[@]}"; do
    dpkg -L "$p" 2>/dev/null || true
  done | sed -n 's|^/usr/lib/python3/dist-packages/\([^/]*\).*|\1|p' | sort -u | while read -r entry; do
    ln -sfn "/usr/lib/python3/dist-packages/$entry" "$folder/$entry"
  done
  [ -e "$folder/pytest" ] && [ -e "$folder/hypothesis" ] ||
    die "no pytest or Hypothesis of Debian's (apt-get install python3-pytest python3-hypothesis)"
}

# The wheel $1 installed into a fresh environment $4 of the CPython $2
# (version $3) and the package's tests run there against the command $5, from
# the folder $6, which holds nothing else.
test_in() {
  local wheel=$1 python=$2 version=$3 venv=$4 zpk=$5 folder=$6 corpus
  corpus=$(realpath -m "${ZPK_CORPUS_DIR:-../shared/corpus}")
  echo "--- CPython $version ($python): ${wheel##*/}"
  "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install -q "$wheel"
  local with_mypy=no
  [ "$python" = /usr/bin/python3 ] && with_mypy=yes
  make_runner_path "$venv-runner" "$with_mypy"
  mkdir "$folder"
  # pytest's own use of the ast names that 3.12 deprecates is not ours to
  # hear about.
  (cd "$folder" && PYTHONPATH=$venv-runner ZPK_COMMAND=$zpk ZPK_CORPUS_DIR=$corpus \
    "$venv/bin/python" -m pytest -p no:cacheprovider -ra -W "ignore::DeprecationWarning:_pytest.assertion.rewrite" \
    "$top/python/tests")
}

# The tests in every CPython at once, each in an environment and a folder of
# its own and into a log of its own; the logs are printed in the order of
# the interpreters, each whole.
run_tests() {
  local wheel=$1 zpk=$2 tmp rc python version failed=() tested=() versions=() pids=()
  [ -f "$wheel" ] || die "no wheel at $wheel"
  [ -x "$zpk" ] || die "no zpk at $zpk"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  while read -r python version; do
    test_in "$wheel" "$python" "$version" "$tmp/venv-$version" "$zpk" "$tmp/run-$version" \
      >"$tmp/log-$version" 2>&1 &
    pids+=($!)
    versions+=("$version")
  done < <(pythons)
  [ ${#versions[@]} -gt 0 ] || die "no CPython from 3.11 on found"
  local i
  for i in "${!versions[@]}"; do
    rc=0
    wait "${pids[$i]}" || rc=$?
    cat "$tmp/log-${versions[$i]}"
    if [ $rc -eq 0 ]; then
      tested+=("${versions[$i]}")
    else
      # 5: pytest collected no tests, which fails like any other failure.
      failed+=("${versions[$i]} (status $rc)")
    fi
  done
  echo "${wheel##*/}: the tests pass on CPython ${tested[*]:-(none)}${failed:+; FAILED on ${failed[*]}}"
  [ ${#failed[@]} -eq 0 ]
}

# That zpk imports from the environment $1, not from a source tree, packs
# each sample file to the bytes that ZPK wrote of it ($samples/NAME.zpk) and
# unpacks it again.
check_installed() {
  local venv=$1 what=$2
  (cd "$samples" && "$venv/bin/python" -c '
import pathlib, sys, zpk
if not zpk.__file__.startswith(sys.prefix):
    sys.exit(f"zpk imported from {zpk.__file__}, not from {sys.prefix}")
for name in sys.argv[1:]:
    data = pathlib.Path(name).read_bytes()
    packed = zpk.pack(data)
    if packed != pathlib.Path(name + ".zpk").read_bytes():
        sys.exit(f"{name}: zpk.pack does not give the command\x27s bytes")
    if zpk.unpack(packed) != data:
        sys.exit(f"{name}: zpk.unpack does not give back what zpk.pack packed")
print(f"zpk {zpk.__version__} from {zpk.__file__}")' "${sample_names[@]}")
  echo "$what: installed; the samples pack to the command's bytes and round-trip"
}

# The sample files (two of the corpus, or without it this README and ZPK
# itself), each beside the bytes that ZPK packs it to, in $samples.
make_samples() {
  local zpk=$1 corpus f
  corpus=${ZPK_CORPUS_DIR:-../shared/corpus}
  local files=("$corpus/alice29.txt" "$corpus/fasm.elf")
  if [ ! -d "$corpus" ]; then
    echo "no sample files at $corpus: the installs pack README.md and $zpk instead"
    files=(README.md "$zpk")
  fi
  mkdir -p "$samples"
  sample_names=()
  for f in "${files[@]}"; do
    cp "$f" "$samples/sample-${f##*/}"
    "$zpk" e "$f" "$samples/sample-${f##*/}.zpk" >/dev/null
    sample_names+=("sample-${f##*/}")
  done
}

# The command $2 as file $1 prints it: a line of its own or in backquotes;
# a failure names what the file no longer says.
printed() {
  grep -q -x -F -e "$2" -e "\`$2\`" -e "$ $2" "$1" || grep -q -F -- "\`$2\`" "$1" ||
    die "$1 no longer prints '$2'"
  echo "$2"
}

# Runs the command $2 as printed, in folder $3, in the activated fresh
# environment $1, and checks what it installed.
install_as_printed() {
  local venv=$1 command=$2 folder=$3 what=$4
  /usr/bin/python3 -m venv "$venv"
  (. "$venv/bin/activate" && cd "$folder" && echo "+ (in ${folder/#"$top"/the clone}) $command" &&
    eval "$command")
  check_installed "$venv" "$what: $command"
}

run_install() {
  local wheel=$1 zpk=$2 tarball=${3:-} tmp version
  [ -f "$wheel" ] || die "no wheel at $wheel"
  [ -x "$zpk" ] || die "no zpk at $zpk"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  samples=$tmp/samples
  make_samples "$zpk"
  version=$(sed -n 's/^#define ZPK_VERSION "\([0-9.]*\)".*/\1/p' src/codec/version.h)
  if [ -z "$tarball" ]; then
    tarball=$tmp/zpk-$version.tar.gz
    git archive --format=tar.gz --prefix="zpk-$version/" -o "$tarball" HEAD
  fi
  [ -f "$tarball" ] || die "no source tarball at $tarball"
  mkdir "$tmp/download"
  cp "$tarball" "$tmp/download/zpk-$version.tar.gz"
  cp "$wheel" "$tmp/download/"
  # Each install at once, in an environment of its own and into a log of its
  # own (the build backend builds in a scratch folder, never in the tree);
  # the logs are printed whole, in the order below.
  local file n=0 command pids=() logs=() rc=0 status i
  install_in_background() {
    n=$((n + 1))
    install_as_printed "$tmp/venv-$n" "$@" >"$tmp/install-$n.log" 2>&1 &
    pids+=($!)
    logs+=("$tmp/install-$n.log")
  }
  for file in README.md python/README.md; do
    command=$(printed "$file" "pip install .")
    install_in_background "$command" "$top" "$file, from the clone"
    command=$(printed "$file" 'pip install zpk-<version>.tar.gz')
    install_in_background "${command//<version>/$version}" "$tmp/download" "$file, from the source tarball"
    command=$(printed "$file" 'pip install zpk-*-cp311-abi3-manylinux_2_17_x86_64.whl')
    install_in_background "$command" "$tmp/download" "$file, from the wheel"
  done
  for i in "${!pids[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    cat "${logs[$i]}"
    [ $status -eq 0 ] || { echo "(that install failed: status $status)"; rc=1; }
  done
  return $rc
}

case ${1:-} in
  tests)
    [ $# -eq 3 ] || die "usage: python/ci.sh tests WHEEL ZPK"
    run_tests "$(realpath "$2")" "$(realpath "$3")"
    ;;
  install)
    [ $# -eq 3 ] || [ $# -eq 4 ] || die "usage: python/ci.sh install WHEEL ZPK [TARBALL]"
    run_install "$(realpath "$2")" "$(realpath "$3")" "${4:+$(realpath "$4")}"
    ;;
  *) die "usage: python/ci.sh tests WHEEL ZPK | install WHEEL ZPK [TARBALL]" ;;
esac
