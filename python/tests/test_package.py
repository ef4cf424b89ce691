"""The package as installed: its version, its stubs and its exports."""
import ast
import importlib.metadata
import inspect
import re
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
