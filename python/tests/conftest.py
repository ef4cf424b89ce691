"""What the tests share: the sample files, the built command, generated data.

ZPK_CORPUS_DIR names the folder of sample files (default: ../shared/corpus
beside the repository) and ZPK_COMMAND the built zpk that the package's bytes
are compared with; the tests that need either skip with a message when it is
absent. Nothing here imports zpk from the source tree: the package under test
is the installed one (its path is in pytest's header).
"""
import os
from pathlib import Path

import pytest

import zpk
from _support import corpus_dir, sample_data


def pytest_report_header(config):
    return [f"zpk {zpk.__version__} from {Path(zpk.__file__).parent}",
            f"ZPK_COMMAND={os.environ.get('ZPK_COMMAND', '(unset)')}, corpus at {corpus_dir()}"]


@pytest.fixture(scope="session")
def corpus():
    """The sample files' paths, by name."""
    folder = corpus_dir()
    if not folder.is_dir():
        pytest.skip(f"no sample files at {folder} (ZPK_CORPUS_DIR names their folder)")
    files = {p.name: p for p in sorted(folder.iterdir()) if p.is_file()}
    if not files:
        pytest.skip(f"no sample files in {folder}")
    return files


@pytest.fixture(scope="session")
def command():
    """The path of the built zpk. Unset skips; set to something that is not a
    program fails, since that is a broken set-up, not an absent one."""
    path = os.environ.get("ZPK_COMMAND")
    if not path:
        pytest.skip("ZPK_COMMAND is not set: it names the built zpk whose bytes the package must equal")
    if not os.access(path, os.X_OK):
        pytest.fail(f"ZPK_COMMAND={path} is not an executable file")
    return path


@pytest.fixture(scope="session")
def sample():
    return sample_data(20_000)
