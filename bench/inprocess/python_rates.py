#!/usr/bin/env python3
"""The Python package against the command, and its threads and memory.

    python3 bench/inprocess/python_rates.py [-z ZPK] [-l LEVELS] [-r ROUNDS] [-t THREADS]
                                  [-n CALLS] [FILE...]

Run it with a Python that has the package installed (see doc/library.md,
section "Python"). Three measurements on FILE... (default: every file of the
corpus, ZPK_CORPUS_DIR or ../shared/corpus):

  rates      for each level of LEVELS (default 0,1): MB/s of plain bytes of
             zpk.pack and zpk.unpack in this process, beside the command's
             whole process as a Python script runs it, one `zpk e` / `zpk d`
             per file through subprocess (start-up, file I/O and page faults
             included; ZPK_LEVEL set for levels above 0). Each file is timed
             ROUNDS times (default 11), the four kinds interleaved, and its
             median taken; a rate is the bytes of all files over the sum of
             their medians.
  threads    the same work (every file, THREADS times over) by one thread and
             by THREADS threads (default 4): pack at each level and unpack,
             the median time of ROUNDS, and the speed-up, one over THREADS.
  memory     CALLS rounds (default 10,000) of pack, unpack and a refused
             unpack of a cut stream, over the files in turn: the resident size
             and Python's count of allocated blocks before and after, and the
             peak resident size.

MB is 10^6 bytes. Every packed stream is checked against the command's file
and unpacked back before anything is timed.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import zpk

REPO = Path(__file__).resolve().parents[2]


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("-z", dest="zpk", default=os.environ.get("ZPK", str(REPO / "build" / "zpk")))
    p.add_argument("-l", dest="levels", default="0,1")
    p.add_argument("-r", dest="rounds", type=int, default=11)
    p.add_argument("-t", dest="threads", type=int, default=4)
    p.add_argument("-n", dest="calls", type=int, default=10_000)
    p.add_argument("files", nargs="*")
    args = p.parse_args()
    args.levels = [int(x) for x in args.levels.split(",")]
    if not args.files:
        corpus = Path(os.environ.get("ZPK_CORPUS_DIR") or REPO.parent / "shared" / "corpus")
        if not corpus.is_dir():
            sys.exit(f"no sample files at {corpus}: give FILE... or set ZPK_CORPUS_DIR")
        args.files = sorted(str(f) for f in corpus.iterdir() if f.is_file())
    if not os.access(args.zpk, os.X_OK):
        sys.exit(f"no zpk at {args.zpk} (-z)")
    return args


def mbps(size, seconds):
    return size / seconds / 1e6


def rate_text(rate):
    # Three significant digits at least: level 9 runs below 1 MB/s.
    return f"{rate:.1f}" if rate >= 10 else f"{rate:.3g}"


def timed(call, *args):
    start = time.perf_counter()
    call(*args)
    return time.perf_counter() - start


def command_env(level):
    env = {k: v for k, v in os.environ.items() if k != "ZPK_LEVEL"}
    if level:
        env["ZPK_LEVEL"] = str(level)
    return env


def run_command(zpk_path, letter, src, dst, env):
    subprocess.run([zpk_path, letter, src, dst], env=env, stdout=subprocess.DEVNULL, check=True)


def measure_rates(args, files, tmp):
    print(f"## Rates, MB/s of plain bytes (medians of {args.rounds} rounds a file)\n")
    print("| level | zpk.pack | zpk e (process) | pack / e | zpk.unpack | zpk d (process) | unpack / d |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    total = sum(len(d) for d in files.values())
    for level in args.levels:
        env = command_env(level)
        times = {k: [] for k in ("pack", "e", "unpack", "d")}
        for name, data in files.items():
            base = Path(name).name
            packed_path, back_path = tmp / f"{base}.zpk", tmp / f"{base}.back"
            run_command(args.zpk, "e", name, packed_path, env)
            packed = packed_path.read_bytes()
            if zpk.pack(data, level) != packed:
                sys.exit(f"{name}, level {level}: zpk.pack differs from zpk e")
            if zpk.unpack(packed) != data:
                sys.exit(f"{name}, level {level}: zpk.unpack does not restore the file")
            per = {k: [] for k in times}
            for _ in range(args.rounds):
                per["pack"].append(timed(zpk.pack, data, level))
                per["e"].append(timed(run_command, args.zpk, "e", name, packed_path, env))
                per["unpack"].append(timed(zpk.unpack, packed))
                per["d"].append(timed(run_command, args.zpk, "d", packed_path, back_path, env))
            for k, v in per.items():
                times[k].append(statistics.median(v))
        rate = {k: mbps(total, sum(v)) for k, v in times.items()}
        print(f"| {level} | {rate_text(rate['pack'])} | {rate_text(rate['e'])} | {rate['pack'] / rate['e']:.2f}x "
              f"| {rate_text(rate['unpack'])} | {rate_text(rate['d'])} | {rate['unpack'] / rate['d']:.2f}x |")
    print()


def measure_threads(args, files):
    n = args.threads
    print(f"## {n} threads against 1 (every file {n} times over; medians of {args.rounds} rounds)\n")
    print(f"| work | 1 thread, s | {n} threads, s | speed-up |")
    print("|---|---:|---:|---:|")
    datas = list(files.values()) * n
    works = [(f"pack, level {level}", zpk.pack, [(d, level) for d in datas]) for level in args.levels]
    packed = [(zpk.pack(d),) for d in datas]
    works.append(("unpack", zpk.unpack, packed))
    with ThreadPoolExecutor(n) as pool:
        for label, call, jobs in works:
            one, many = [], []
            for _ in range(args.rounds):
                start = time.perf_counter()
                for job in jobs:
                    call(*job)
                one.append(time.perf_counter() - start)
                start = time.perf_counter()
                list(pool.map(lambda job: call(*job), jobs))
                many.append(time.perf_counter() - start)
            t1, tn = statistics.median(one), statistics.median(many)
            print(f"| {label} | {t1:.4f} | {tn:.4f} | {t1 / tn:.2f}x |")
    print()


def resident_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGESIZE") // 1024


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KiB on Linux


def memory_round(data, packed, cut):
    zpk.pack(data)
    zpk.unpack(packed)
    try:
        zpk.unpack(cut)
    except zpk.DamagedError:
        pass


def measure_memory(args, files):
    inputs = [(d, zpk.pack(d)) for d in files.values()]
    inputs = [(d, p, p[: len(p) // 2]) for d, p in inputs]
    print(f"## Memory over {args.calls} rounds (pack, unpack, refused unpack of a cut stream)\n")
    for i in range(200):  # the allocators' pools settle first
        memory_round(*inputs[i % len(inputs)])
    rss0, blocks0, peak0 = resident_kib(), sys.getallocatedblocks(), peak_kib()
    start = time.perf_counter()
    for i in range(args.calls):
        memory_round(*inputs[i % len(inputs)])
    seconds = time.perf_counter() - start
    rss1, blocks1, peak1 = resident_kib(), sys.getallocatedblocks(), peak_kib()
    print("| | before | after | growth |")
    print("|---|---:|---:|---:|")
    print(f"| resident, KiB | {rss0} | {rss1} | {rss1 - rss0:+d} |")
    print(f"| peak resident, KiB | {peak0} | {peak1} | {peak1 - peak0:+d} |")
    print(f"| Python's allocated blocks | {blocks0} | {blocks1} | {blocks1 - blocks0:+d} |")
    print(f"\n{3 * args.calls} calls in {seconds:.2f} s.\n")


def main():
    args = parse_args()
    files = {f: Path(f).read_bytes() for f in args.files}
    files = {f: d for f, d in files.items() if len(d) >= 8}
    print(f"zpk {zpk.__version__} from {Path(zpk.__file__).parent}; command {args.zpk}; "
          f"{len(files)} files, {sum(map(len, files.values()))} bytes; {os.cpu_count()} cores, "
          f"load {os.getloadavg()[0]:.1f}\n")
    with tempfile.TemporaryDirectory() as tmp:
        measure_rates(args, files, Path(tmp))
    measure_threads(args, files)
    measure_memory(args, files)


if __name__ == "__main__":
    main()
