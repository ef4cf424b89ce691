"""Helpers of the tests: where the sample files are, the command's bytes,
generated data. The fixtures that use them are in conftest.py."""
import os
import random
import subprocess
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


def corpus_dir():
    return Path(os.environ.get("ZPK_CORPUS_DIR") or REPO.parent / "shared" / "corpus")


def command_pack(command, src, level, dst):
    """The bytes `zpk e src dst` writes with ZPK_LEVEL=level."""
    env = dict(os.environ, ZPK_LEVEL=str(level))
    done = subprocess.run([command, "e", str(src), str(dst)], env=env, capture_output=True)
    assert done.returncode == 0, (done.stdout + done.stderr).decode(errors="replace")
    return Path(dst).read_bytes()


def sample_data(size, seed=1):
    """Text-like bytes with repeats, runs and stretches of noise: every kind of
    token the packer makes. The same for a given size and seed."""
    rng = random.Random(seed)
    words = [bytes(rng.choices(b"etaoinshrdlu ", k=rng.randint(1, 9))) for _ in range(120)]
    out = bytearray()
    while len(out) < size:
        roll = rng.random()
        if roll < 0.05:
            out += rng.randbytes(rng.randint(1, 40))
        elif roll < 0.08:
            out += bytes([rng.randrange(256)]) * rng.randint(2, 300)
        else:
            out += rng.choice(words) + b" "
    return bytes(out[:size])
