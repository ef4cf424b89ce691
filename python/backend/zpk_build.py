"""The build of the Python package zpk: a PEP 517 backend of its own, which
needs nothing but the Python it runs in and a C++20 compiler.

pyproject.toml names it (build-backend, with backend-path) and requires
nothing, so that `pip install .` and `pip install zpk-<version>.tar.gz` build
without the network, in a fresh virtual environment, with pip's build
isolation as it is. The backend compiles the extension zpk._zpk from its
binding and the codec's own sources with the system's compiler (CXX, else the
one Python was built with, else c++) and writes the wheel and the source
archive itself.

On CPython 3.11 and later the extension is built against the limited API of
3.11 and the wheel is tagged cp311-abi3: one wheel for that CPython and every
later one. Elsewhere it is built for the Python at hand. The platform tag is
the system's (linux_x86_64, ...) unless the config setting platform-tag names
another, as the release does once it has checked the extension against that
tag's policy (packaging/check-wheel.sh).

The wheel is the same bytes on every build of the same sources with the same
compiler: its members in name order, dated SOURCE_DATE_EPOCH (default: the
earliest date a zip holds), with fixed modes, and the extension compiled from
paths that do not name the build's folders.

Also a command, for the release and for builds without pip:

    python3 python/backend/zpk_build.py wheel|sdist OUTDIR [--platform-tag TAG]
"""
import base64
import concurrent.futures
import gzip
import hashlib
import io
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

NAME = "zpk"
TOP = Path(__file__).resolve().parents[2]
CODEC = "src/codec"
# The stable ABI that the wheel is built for: 3.11, the first whose limited
# API has all that the binding uses (PyType_GetName).
LIMITED_API = (3, 11)

SUMMARY = "The ZPK packer for Python: pack and unpack buffers, GIL released, codec built in"
REQUIRES_PYTHON = ">=3.8"
CLASSIFIERS = [
    "License :: OSI Approved :: MIT License",
    "Programming Language :: Python :: 3",
    "Programming Language :: C++",
    "Topic :: System :: Archiving :: Compression",
    "Typing :: Typed",
]

# The files of the package beside the extension, and those of the source
# archive, relative to the top of the tree.
PACKAGE_FILES = ["python/zpk/__init__.py", "python/zpk/_zpk.pyi", "python/zpk/py.typed"]
SDIST_PATTERNS = ["pyproject.toml", "LICENSE", "python/README.md", "python/backend/*.py",
                  "python/zpk/*", "python/tests/*.py", f"{CODEC}/*.cpp", f"{CODEC}/*.h",
                  f"{CODEC}/search/*.cpp", f"{CODEC}/search/*.h", f"{CODEC}/CMakeLists.txt"]


class BuildError(Exception):
    pass


# --- what the tree says ---------------------------------------------------

def codec_version():
    """ZPK_VERSION, the release version, in the normal form of a package
    version: "0.09.1" is 0.9.1."""
    text = (TOP / CODEC / "version.h").read_text(encoding="utf-8")
    found = re.search(r'^#define ZPK_VERSION "([0-9]+(?:\.[0-9]+)*)"', text, re.MULTILINE)
    if not found:
        raise BuildError(f"{CODEC}/version.h: no ZPK_VERSION line")
    return ".".join(str(int(part)) for part in found.group(1).split("."))


def codec_sources():
    """The library's sources as its CMakeLists.txt lists them in
    zpk_codec_sources, so that the list is kept in one place. A list that
    cannot be read, or names a file that is missing, stops the build rather
    than leave a module with unresolved symbols."""
    text = (TOP / CODEC / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"set\(\s*zpk_codec_sources\s+([^)]*)\)", text)
    if not found:
        raise BuildError(f"{CODEC}/CMakeLists.txt: no set(zpk_codec_sources ...)")
    names = re.sub(r"#[^\n]*", "", found.group(1)).split()
    if not names or not all(n.endswith(".cpp") for n in names):
        raise BuildError(f"{CODEC}/CMakeLists.txt: zpk_codec_sources is not a plain list of .cpp files")
    missing = [n for n in names if not (TOP / CODEC / n).is_file()]
    if missing:
        raise BuildError(f"{CODEC}: missing sources {', '.join(missing)}")
    return [f"{CODEC}/{n}" for n in names]


def metadata(version):
    lines = ["Metadata-Version: 2.1", f"Name: {NAME}", f"Version: {version}", f"Summary: {SUMMARY}",
             "License: MIT", f"Requires-Python: {REQUIRES_PYTHON}"]
    lines += [f"Classifier: {c}" for c in CLASSIFIERS]
    lines += ["Description-Content-Type: text/markdown", "", ""]
    return "\n".join(lines) + (TOP / "python" / "README.md").read_text(encoding="utf-8")


# --- the Python at hand ---------------------------------------------------

def uses_limited_api():
    """CPython 3.11 or later with the GIL: a free-threaded build has no stable
    ABI."""
    return (sys.implementation.name == "cpython" and sys.version_info[:2] >= LIMITED_API
            and not sysconfig.get_config_var("Py_GIL_DISABLED"))


def wheel_tags(platform_tag):
    """The interpreter, ABI and platform tags, and the extension's file
    suffix."""
    if uses_limited_api():
        return f"cp{LIMITED_API[0]}{LIMITED_API[1]}", "abi3", platform_tag, ".abi3.so"
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    soabi = (sysconfig.get_config_var("SOABI") or "").split("-")
    version = f"{sys.version_info[0]}{sys.version_info[1]}"
    if sys.implementation.name == "cpython" and len(soabi) > 1:
        return f"cp{version}", "cp" + soabi[1], platform_tag, suffix
    short = {"pypy": "pp"}.get(sys.implementation.name, sys.implementation.name)
    return f"{short}{version}", "_".join(soabi[:2]).replace(".", "_") or "none", platform_tag, suffix


def system_platform_tag():
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


# --- the extension --------------------------------------------------------

def compiler():
    """CXX, else the C++ compiler that Python was built with, else c++."""
    for candidate in (os.environ.get("CXX"), sysconfig.get_config_var("CXX")):
        if candidate:
            words = shlex.split(candidate)
            if shutil.which(words[0]):
                return words
    return ["c++"]


def run(command, log):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    log.write(shlex.join(command) + "\n" + done.stdout)
    if done.returncode != 0:
        raise BuildError(f"{shlex.join(command)} failed:\n{done.stdout}")


def build_extension(folder, suffix, log):
    """Compiles the binding and the codec into folder/_zpk<suffix>. Only
    PyInit__zpk is exported: the codec marks its public functions with
    default visibility (export.h) for the shared library, and inside this
    module they are private, so that they cannot clash with another copy of
    the codec in the same process."""
    if os.name == "nt":
        raise BuildError("the source build needs a Unix-like system with a C++20 compiler; "
                         "on Windows, build zpk under WSL or use the library's DLL through ctypes")
    cxx = compiler()
    include = {sysconfig.get_path("include"), sysconfig.get_path("platinclude")}
    flags = ["-std=c++20", "-O3", "-g0", "-DNDEBUG", "-fPIC", "-fvisibility=hidden",
             "-fvisibility-inlines-hidden", "-Wall", "-Wextra", "-Wpedantic", f"-I{TOP / CODEC}"]
    flags += [f"-I{d}" for d in sorted(include)]
    # The paths of the tree and of the build folder are left out of the
    # objects (any __FILE__ names "."), so that the module does not depend on
    # where they lie.
    flags += [f"-ffile-prefix-map={TOP}=.", f"-ffile-prefix-map={folder}=."]
    if uses_limited_api():
        flags.append(f"-DPy_LIMITED_API=0x{LIMITED_API[0]:02X}{LIMITED_API[1]:02X}0000")
    flags += shlex.split(os.environ.get("CXXFLAGS", ""))
    sources = ["python/zpk/_zpk.cpp"] + codec_sources()
    objects = [folder / (Path(s).stem + ".o") for s in sources]
    jobs = min(len(sources), os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        compiles = [pool.submit(subprocess.run, cxx + flags + ["-c", str(TOP / s), "-o", str(o)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                    for s, o in zip(sources, objects)]
        for future, source in zip(compiles, sources):
            done = future.result()
            log.write(f"compile {source}\n{done.stdout}")
            if done.returncode != 0:
                raise BuildError(f"compiling {source} failed:\n{done.stdout}")
    if sys.platform == "darwin":
        link = ["-bundle", "-undefined", "dynamic_lookup", "-Wl,-exported_symbol,_PyInit__zpk"]
    else:
        script = folder / "exports.map"
        script.write_text("{ global: PyInit__zpk; local: *; };\n", encoding="utf-8")
        link = ["-shared", f"-Wl,--version-script={script}"]
    module = folder / f"_zpk{suffix}"
    run(cxx + link + [str(o) for o in objects] + shlex.split(os.environ.get("LDFLAGS", "")) +
        ["-o", str(module)], log)
    return module


# --- the archives ---------------------------------------------------------

def release_date():
    """SOURCE_DATE_EPOCH, not before 1980 (a zip holds no earlier date)."""
    return max(int(os.environ.get("SOURCE_DATE_EPOCH", "0")), 315532800)


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def write_wheel(path, members):
    """members: (name, bytes, mode) in the order the wheel holds them, the
    dist-info's files last; the RECORD is added behind them."""
    stamp = time.gmtime(release_date())[:6]
    dist_info = members[-1][0].split("/")[0]
    record = [record_line(n, d) for n, d, _ in members] + [f"{dist_info}/RECORD,,"]
    members = members + [(f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode(), 0o644)]
    with zipfile.ZipFile(path, "w") as z:
        for name, data, mode in members:
            info = zipfile.ZipInfo(name, stamp)
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    platform_tag = (config_settings or {}).get("platform-tag") or system_platform_tag()
    version = codec_version()
    interpreter, abi, platform_tag, suffix = wheel_tags(platform_tag)
    tag = f"{interpreter}-{abi}-{platform_tag}"
    dist_info = f"{NAME}-{version}.dist-info"
    with tempfile.TemporaryDirectory(prefix="zpk-build-") as scratch, \
            open(Path(scratch) / "build.log", "w", encoding="utf-8") as log:
        module = build_extension(Path(scratch), suffix, log)
        package = sorted([(f"zpk/{Path(f).name}", (TOP / f).read_bytes(), 0o644) for f in PACKAGE_FILES] +
                         [(f"zpk/{module.name}", module.read_bytes(), 0o755)])
    wheel_text = f"Wheel-Version: 1.0\nGenerator: zpk_build\nRoot-Is-Purelib: false\nTag: {tag}\n"
    info = [(f"{dist_info}/LICENSE", (TOP / "LICENSE").read_bytes(), 0o644),
            (f"{dist_info}/METADATA", metadata(version).encode(), 0o644),
            (f"{dist_info}/WHEEL", wheel_text.encode(), 0o644)]
    name = f"{NAME}-{version}-{tag}.whl"
    write_wheel(Path(wheel_directory) / name, package + info)
    return name


def build_sdist(sdist_directory, config_settings=None):
    """The package's sources under zpk-<version>/, with PKG-INFO: enough to
    build the wheel again. The release's source tarball (every tracked file)
    builds it as well."""
    version = codec_version()
    folder = f"{NAME}-{version}"
    files = sorted({p for pattern in SDIST_PATTERNS for p in TOP.glob(pattern)
                    if p.is_file() and "__pycache__" not in p.parts})
    name = f"{folder}.tar.gz"
    date = release_date()
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as tar:
        members = [(f"{folder}/PKG-INFO", metadata(version).encode())]
        members += [(f"{folder}/{p.relative_to(TOP).as_posix()}", p.read_bytes()) for p in files]
        for member, data in sorted(members):
            info = tarfile.TarInfo(member)
            info.size, info.mtime, info.mode = len(data), date, 0o644
            tar.addfile(info, io.BytesIO(data))
    with gzip.GzipFile(Path(sdist_directory) / name, "wb", compresslevel=9, mtime=0) as out:
        out.write(buffer.getvalue())
    return name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def main(argv):
    usage = "usage: zpk_build.py wheel|sdist OUTDIR [--platform-tag TAG]"
    if len(argv) not in (2, 4) or argv[0] not in ("wheel", "sdist") or \
            (len(argv) == 4 and argv[2] != "--platform-tag"):
        sys.exit(usage)
    out = Path(argv[1])
    out.mkdir(parents=True, exist_ok=True)
    try:
        if argv[0] == "wheel":
            name = build_wheel(out, {"platform-tag": argv[3]} if len(argv) == 4 else None)
        else:
            name = build_sdist(out)
    except BuildError as e:
        sys.exit(f"zpk_build.py: {e}")
    print(out / name)


if __name__ == "__main__":
    main(sys.argv[1:])
