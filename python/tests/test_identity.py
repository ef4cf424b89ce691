"""The package's bytes are the command's: `zpk e` at level 0 (ZPK_LEVEL
unset), and ZPK_LEVEL's levels."""
import os
import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest

import zpk
from _support import command_pack

# The command and the package run side by side on four workers: level 9
# takes several seconds a file on the larger ones, in either.
WORKERS = 4


def test_level_0_is_the_command_without_zpk_level(corpus, command, tmp_path):
    # ZPK_LEVEL=0 and an unset ZPK_LEVEL are the same packer in the command;
    # the test below uses the former, this one the latter.
    path = corpus["alice29.txt"] if "alice29.txt" in corpus else next(iter(corpus.values()))
    env = {k: v for k, v in os.environ.items() if k != "ZPK_LEVEL"}
    subprocess.run([command, "e", str(path), str(tmp_path / "out")], env=env, check=True, capture_output=True)
    assert zpk.pack(path.read_bytes()) == (tmp_path / "out").read_bytes()


@pytest.mark.parametrize("level", [0, 1, 9])
def test_corpus_packs_to_the_commands_bytes(corpus, command, tmp_path, level):
    names = list(corpus)

    def theirs(name):
        return command_pack(command, corpus[name], level, tmp_path / name)

    def ours(name):
        return zpk.pack(corpus[name].read_bytes(), level)

    with ThreadPoolExecutor(WORKERS) as pool:
        expected = dict(zip(names, pool.map(theirs, names)))
        got = dict(zip(names, pool.map(ours, names)))
    differing = [n for n in names if got[n] != expected[n]]
    assert differing == [], f"level {level}: the packed bytes differ from zpk e's for {differing}"
    for name in names:
        data = corpus[name].read_bytes()
        assert zpk.declared_size(expected[name]) == len(data)
        assert zpk.unpack(expected[name]) == data, name


# Every level between, on the first 24 KiB of each file: the whole corpus at
# all ten levels is the large C++ tests' work.
@pytest.mark.parametrize("level", range(2, 9))
def test_corpus_prefixes_pack_to_the_commands_bytes_at_every_level(corpus, command, tmp_path, level):
    for name, path in corpus.items():
        piece = path.read_bytes()[:24 * 1024]
        if len(piece) < 8:
            continue
        src = tmp_path / name
        src.write_bytes(piece)
        assert zpk.pack(piece, level) == command_pack(command, src, level, tmp_path / "out"), name
