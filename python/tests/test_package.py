"""The package as installed: its version, its stubs and its exports."""
import ast
import importlib.machinery
import importlib.metadata
import inspect
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import zpk
from _support import REPO


def test_the_version_is_the_codecs():
    header = REPO / "src" / "codec" / "version.h"
    if not header.is_file():
        pytest.skip(f"no {header} to read the version from")
    declared = re.search(r'#define ZPK_VERSION "([^"]+)"', header.read_text()).group(1)
    assert zpk.__version__ == declared
    try:
        installed = importlib.metadata.version("zpk")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("zpk is not installed as a distribution, so it has no metadata version")
    # The distribution's version is the same number in its normal form.
    assert installed == ".".join(str(int(p)) for p in declared.split("."))


def stub_tree():
    stub = Path(zpk._zpk.__file__).with_name("_zpk.pyi")
    assert stub.is_file(), f"no stub beside the module: {stub}"
    assert stub.with_name("py.typed").is_file()
    return ast.parse(stub.read_text())


def test_the_stub_names_what_the_module_exports():
    names = set()
    for node in stub_tree().body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
    assert names == set(zpk.__all__)
    assert {n for n in dir(zpk._zpk) if not n.startswith("_")} | {"__version__"} == names


def test_the_stubs_signatures_are_the_modules():
    for node in stub_tree().body:
        if not isinstance(node, ast.FunctionDef):
            continue
        args = node.args
        stub = [(a.arg, "positional-only") for a in args.posonlyargs] + \
               [(a.arg, "positional or keyword") for a in args.args]
        actual = inspect.signature(getattr(zpk, node.name)).parameters.values()
        assert [(p.name, p.kind.description) for p in actual] == stub, node.name
        stub_defaults = [ast.literal_eval(d) for d in args.defaults]
        actual_defaults = [p.default for p in actual if p.default is not inspect.Parameter.empty]
        assert actual_defaults == stub_defaults, node.name


def test_the_stubs_pass_stubtest(tmp_path):
    # mypy's stubtest compares the stubs with the module at run time, types
    # and all; Debian's package is mypy. Its cache goes to tmp_path, and it
    # runs there, away from any source tree.
    pytest.importorskip("mypy.stubtest", reason="mypy (Debian: mypy) checks the stubs against the module")
    env = dict(os.environ, MYPY_CACHE_DIR=str(tmp_path / "cache"))
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "zpk"], capture_output=True, text=True,
                          cwd=tmp_path, env=env)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_installed_package_is_the_module_its_stubs_and_no_source():
    try:
        files = importlib.metadata.files("zpk")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("zpk is not installed as a distribution, so it has no file list")
    names = {f.name for f in files if f.parts[0] == "zpk" and "__pycache__" not in f.parts}
    modules = {n for n in names if any(n.endswith(s) for s in importlib.machinery.EXTENSION_SUFFIXES)}
    assert len(modules) == 1, names
    assert names - modules == {"__init__.py", "_zpk.pyi", "py.typed"}
