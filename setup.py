"""The extension module zpk._zpk: the binding and the codec's own sources,
compiled into one module so that installing needs no libzpkcodec.

The metadata is in pyproject.toml; this file adds what must be computed: the
version, read from src/codec/version.h, and the codec's source list, read
from src/codec/CMakeLists.txt, so that both stay defined in one place.
"""
import re
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

# Paths are relative to this directory, as setuptools wants them for an sdist.
CODEC = "src/codec"
HERE = Path(__file__).resolve().parent


def codec_version():
    """ZPK_VERSION in the normal form of a package version: "0.09" is 0.9,
    which is what setuptools would make of it anyway, with a warning."""
    text = (HERE / CODEC / "version.h").read_text(encoding="utf-8")
    found = re.search(r'^#define ZPK_VERSION "([0-9]+(?:\.[0-9]+)*)"', text, re.MULTILINE)
    if not found:
        sys.exit(f"{CODEC}/version.h: no ZPK_VERSION line")
    return ".".join(str(int(part)) for part in found.group(1).split("."))


def codec_sources():
    """The library's sources as its CMakeLists.txt lists them in
    zpk_codec_sources. A list that cannot be read, or names a file that is
    missing, stops the build rather than leave a module with unresolved
    symbols."""
    text = (HERE / CODEC / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"set\(\s*zpk_codec_sources\s+([^)]*)\)", text)
    if not found:
        sys.exit(f"{CODEC}/CMakeLists.txt: no set(zpk_codec_sources ...)")
    names = re.sub(r"#[^\n]*", "", found.group(1)).split()
    if not names or not all(n.endswith(".cpp") for n in names):
        sys.exit(f"{CODEC}/CMakeLists.txt: zpk_codec_sources is not a plain list of .cpp files")
    missing = [n for n in names if not (HERE / CODEC / n).is_file()]
    if missing:
        sys.exit(f"{CODEC}: missing sources {', '.join(missing)}")
    return [f"{CODEC}/{n}" for n in names]


class BuildExt(build_ext):
    """Compiler flags by compiler family: C++20, optimised as the library's
    release build is, and only PyInit__zpk exported. The codec marks its
    public functions with default visibility (export.h) for the shared
    library; inside this module they are private, so that they cannot clash
    with another copy of the codec loaded in the same process."""

    def build_extensions(self):
        if self.compiler.compiler_type == "msvc":
            # Without ZPK_BUILDING_DLL, export.h marks nothing dllexport.
            flags, link = ["/std:c++20", "/O2", "/utf-8"], []
        else:
            flags = ["-std=c++20", "-O3", "-g0", "-fvisibility=hidden",
                     "-fvisibility-inlines-hidden", "-Wall", "-Wextra", "-Wpedantic"]
            link = self.export_only_init()
        for ext in self.extensions:
            ext.extra_compile_args = flags + ext.extra_compile_args
            ext.extra_link_args = link + ext.extra_link_args
        super().build_extensions()

    def export_only_init(self):
        if sys.platform == "darwin":
            return ["-Wl,-exported_symbol,_PyInit__zpk"]
        if sys.platform.startswith(("linux", "freebsd", "netbsd", "openbsd", "gnu")):
            script = Path(self.build_temp) / "zpk_exports.map"
            script.parent.mkdir(parents=True, exist_ok=True)
            script.write_text("{ global: PyInit__zpk; local: *; };\n", encoding="utf-8")
            return [f"-Wl,--version-script={script}"]
        # Elsewhere (Windows with MinGW, ...) nothing of the codec is exported
        # to begin with, or the linker takes no version script.
        return []


setup(
    version=codec_version(),
    package_dir={"": "python"},
    packages=["zpk"],
    # Only these beside the Python code: the extension's source is in the
    # sdist (MANIFEST.in) but has no place in the installed package.
    package_data={"zpk": ["py.typed", "*.pyi"]},
    include_package_data=False,
    # build/ is the CMake build's folder: setuptools builds beside it, in a
    # folder that .gitignore already covers.
    options={"build": {"build_base": "build-python"}},
    ext_modules=[
        Extension(
            "zpk._zpk",
            sources=["python/zpk/_zpk.cpp"] + codec_sources(),
            include_dirs=[CODEC],
            language="c++",
        )
    ],
    cmdclass={"build_ext": BuildExt},
)
