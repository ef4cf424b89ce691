#!/usr/bin/env python3
"""The search's percentage, as a person at a terminal sees it.

zpk e runs at level 9 three times on the same input, at once: with standard
output a pipe, in a pseudo-terminal, and in another pseudo-terminal with
ZPK_QUIET=1. The packed files must be the same bytes. The pipe's output must
be the plain transcript, without a trace of the percentage; the quiet run
must print nothing at all, the percentage included. The terminal's output
must be the pipe's with, after "Compressing input file...", a percentage
(first shown no earlier than half a second into the run, then at most ten
times a second) that is erased again; and the screen a terminal draws from
it must equal the one the pipe's output draws, its last line included.

The input is generated text; where a run of it takes under a second and a
half (three times the wait before the first percentage: too short to be sure
of one) it is doubled, so that a faster search does not leave the test
without its subject. The three runs share the machine alike, so the
terminal's runs are as long as the pipe's.

    terminal_progress.py ZPK WORK_DIR
"""

import os
import pty
import random
import re
import select
import subprocess
import sys
import threading
import time

MARK = b"Compressing input file..."
NEXT = b"\nFlushing compressed data ..."
# The meter's texts: a five-character percentage, five backspaces before each
# later one, and at the end five backspaces, five blanks, five backspaces.
SHOW = rb" [ \d]{2}\d%"
BACK = b"\b" * 5
PROGRESS = re.compile(rb"(" + SHOW + rb")(?:" + re.escape(BACK) + SHOW + rb")*" +
                      re.escape(BACK + b" " * 5 + BACK))


def generated_text(size):
    """Lines of words from a small vocabulary: text the search takes its time over."""
    r = random.Random(7)
    words = ["".join(r.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(r.randint(2, 9)))
             for _ in range(400)]
    out, n = [], 0
    while n < size:
        line = "    " + " ".join(r.choice(words) for _ in range(r.randint(1, 6))) + "\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()


def environment(quiet=False):
    env = dict(os.environ)
    env["ZPK_LEVEL"] = "9"
    if quiet:
        env["ZPK_QUIET"] = "1"
    else:
        env.pop("ZPK_QUIET", None)
    return env


def run_in_pipe(zpk, cwd, args):
    start = time.monotonic()
    p = subprocess.run([zpk] + args, cwd=cwd, env=environment(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    return p.returncode, p.stdout, p.stderr, time.monotonic() - start


def run_in_terminal(zpk, cwd, args, quiet=False):
    """The output and each chunk's arrival time, seconds after the start."""
    master, slave = pty.openpty()
    start = time.monotonic()
    p = subprocess.Popen([zpk] + args, cwd=cwd, env=environment(quiet), stdin=subprocess.DEVNULL,
                         stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    chunks = []
    while True:
        ready, _, _ = select.select([master], [], [], 600)
        if not ready:
            p.kill()
            sys.exit("FAILED: zpk in the terminal did not finish within ten minutes")
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO: the child has closed its side
            break
        if not data:
            break
        chunks.append((time.monotonic() - start, data))
    os.close(master)
    err = p.stderr.read()
    p.stderr.close()
    return p.wait(), chunks, err


def screen(data):
    """The lines a terminal shows for the bytes: newlines, carriage returns,
    backspaces and printable text; trailing blanks are not seen."""
    lines, row, col = [[]], 0, 0
    for byte in data:
        ch = chr(byte)
        if ch == "\n":
            row += 1
            col = 0
            if row == len(lines):
                lines.append([])
        elif ch == "\r":
            col = 0
        elif ch == "\b":
            col = max(0, col - 1)
        else:
            line = lines[row]
            while len(line) <= col:
                line.append(" ")
            line[col] = ch
            col += 1
    return ["".join(line).rstrip() for line in lines]


def fail(message):
    sys.exit("FAILED: " + message)


def run_all_at_once(runs):
    """Calls each function of `runs` (name: function) in a thread of its own,
    all at once; their results by name."""
    results = {}

    def call(name, run):
        results[name] = run()

    threads = [threading.Thread(target=call, args=item) for item in runs.items()]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    missing = [name for name in runs if name not in results]
    if missing:
        fail(f"the {', '.join(missing)} run raised (see above)")
    return results


def packed_file(folder):
    with open(os.path.join(folder, "out.zpk"), "rb") as f:
        return f.read()


def main():
    zpk, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    # Each run in a folder of its own, with the same names, so that the
    # transcripts compare byte for byte.
    folders = {name: os.path.join(work, name) for name in ("pipe", "terminal", "quiet")}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    args = ["e", "../in.txt", "out.zpk"]
    size = 256 * 1024
    for _ in range(6):
        with open(os.path.join(work, "in.txt"), "wb") as f:
            f.write(generated_text(size))
        results = run_all_at_once({
            "pipe": lambda: run_in_pipe(zpk, folders["pipe"], args),
            "terminal": lambda: run_in_terminal(zpk, folders["terminal"], args),
            "quiet": lambda: run_in_terminal(zpk, folders["quiet"], args, quiet=True),
        })
        rc, piped, err, seconds = results["pipe"]
        if rc != 0 or err:
            fail(f"zpk in a pipe: status {rc}, standard error {err!r}\n{piped.decode(errors='replace')}")
        print(f"{size} bytes at level 9 in a pipe: {seconds:.1f} s")
        if seconds >= 1.5:
            break
        size *= 2
    else:
        fail("no input of up to 8 MiB kept the search busy for a second and a half")

    packed_in_pipe = packed_file(folders["pipe"])
    if b"%" in piped.split(b"Done:")[0] or b"\b" in piped:
        fail("the pipe's output carries the percentage:\n" + repr(piped))
    if piped.count(MARK) != 1 or NEXT not in piped:
        fail("the pipe's output is not a packing transcript:\n" + piped.decode(errors="replace"))

    # ZPK_QUIET=1 at a terminal: nothing at all, and the same file.
    rc, chunks, err = results["quiet"]
    if rc != 0 or err or chunks:
        fail(f"zpk quiet in the terminal: status {rc}, standard error {err!r}, output "
             f"{b''.join(data for _, data in chunks)!r}")
    if packed_file(folders["quiet"]) != packed_in_pipe:
        fail("the packed file differs between the pipe and the quiet terminal")

    rc, chunks, err = results["terminal"]
    shown = b"".join(data for _, data in chunks)
    if rc != 0 or err:
        fail(f"zpk in the terminal: status {rc}, standard error {err!r}")
    if packed_file(folders["terminal"]) != packed_in_pipe:
        fail("the packed file differs between the pipe and the terminal")

    # The terminal turns each "\n" into "\r\n" (its output processing).
    raw = shown.replace(b"\r\n", b"\n")
    at = raw.find(MARK)
    if at < 0:
        fail("no 'Compressing input file...' in the terminal:\n" + repr(raw))
    after = raw[at + len(MARK):]
    m = PROGRESS.match(after)
    if m is None:
        fail("no percentage, erased again, after 'Compressing input file...':\n" + repr(after[:200]))
    if raw[:at + len(MARK)] + after[m.end():] != piped:
        fail("without the percentage the terminal's output is not the pipe's:\n" + repr(raw))
    updates = re.findall(SHOW, m.group(0))
    percents = [int(u.strip().rstrip(b"%")) for u in updates]
    if percents != sorted(percents) or percents[-1] > 100:
        fail(f"the percentages go back or past 100: {percents}")

    # When they came: the first not before half a second, then at most ten a
    # second (each update is one write, so one chunk, or part of one).
    times = [t for t, data in chunks if re.search(SHOW, data)]
    if times[0] < 0.5:
        fail(f"the first percentage came {times[0]:.2f} s into the run")
    span = times[-1] - times[0]
    if len(updates) > 1 + 10 * span + 1:
        fail(f"{len(updates)} updates in {span:.2f} s")

    tty_screen, pipe_screen = screen(raw), screen(piped)
    if tty_screen != pipe_screen:
        fail("the terminal's screen is not the pipe's:\n" + "\n".join(tty_screen))
    last = [line for line in tty_screen if line][-1]
    print("percentages shown:", " ".join(f"{p}%" for p in percents),
          f"(first at {times[0]:.2f} s)")
    print("the terminal's raw text after 'Compressing input file...':", repr(m.group(0)))
    print("last screen line:", repr(last))
    print("with ZPK_QUIET=1 in the terminal: nothing printed, the same packed file")


if __name__ == "__main__":
    main()
