#!/usr/bin/env python3
"""morvel -z (the second form) at several levels on the comparison corpus
(bench/compare makes it): diff size, create and apply time, peak memory of
both, each beside plain diffs of two block geometries.

usage: bench/compression.py [--cases tar,log] [--configs "-z3;-z6"] [--reps N] [CORPUS]
CORPUS: the folder with <case>.old and <case>.new (default
/tmp/compare-corpus/full/corpus). Needs the release build and GNU time.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MORVEL = os.environ.get("MORVEL", os.path.join(ROOT, "build/release/bin/morvel"))
OSTRID = os.environ.get("OSTRID", os.path.join(ROOT, "build/release/bin/ostrid"))
CONFIGS = ["", "-n65535", "-z1", "-z3", "-z6", "-z9", "-z19"]


def timed(argv, cwd):
    """Wall seconds and peak RSS (KiB) of one command, after a sync."""
    subprocess.run(["sync"])
    out = subprocess.run(["/usr/bin/time", "-f", "TIME %e %M"] + argv, cwd=cwd, capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"{argv} failed:\n{out.stdout}{out.stderr}")
    seconds, rss = out.stderr.strip().splitlines()[-1].split()[1:]
    return float(seconds), int(rss)


def one(case, config, corpus, work):
    old, new = os.path.join(corpus, case + ".old"), os.path.join(corpus, case + ".new")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    create_s, create_rss = timed([MORVEL, old, new, "d.dif"] + config.split(), work)
    size = os.path.getsize(os.path.join(work, "d.dif"))
    os.link(old, os.path.join(work, "old"))
    apply_s, apply_rss = timed([OSTRID, "old", "rebuilt", "d.dif"], work)
    same = subprocess.run(["cmp", "-s", new, os.path.join(work, "rebuilt")]).returncode == 0
    shutil.rmtree(work, ignore_errors=True)
    return {"create": create_s, "create_rss": create_rss, "size": size, "apply": apply_s, "apply_rss": apply_rss,
            "same": same}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cases", default="sqlite,tar,log,disk,random,zeros")
    p.add_argument("--configs", default=";".join(CONFIGS))
    p.add_argument("--reps", type=int, default=3)
    p.add_argument("corpus", nargs="?", default="/tmp/compare-corpus/full/corpus")
    args = p.parse_args()
    work = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(args.corpus)))
    configs = args.configs.split(";")
    print("| case | options | diff bytes | x plain | create s | create MiB | apply s | apply MiB | rebuilt = new |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---|")
    for case in args.cases.split(","):
        plain = None
        for config in configs:
            runs = [one(case, config, args.corpus, os.path.join(work, "run")) for _ in range(args.reps)]
            med = {k: statistics.median(r[k] for r in runs) for k in ("create", "apply")}
            size = runs[0]["size"]
            if config == "":
                plain = size
            ratio = f"{size / plain:.3f}" if plain else ""
            print(f"| {case} | `{config or '(plain)'}` | {size:,} | {ratio} | {med['create']:.2f} | "
                  f"{max(r['create_rss'] for r in runs) / 1024:.1f} | {med['apply']:.2f} | "
                  f"{max(r['apply_rss'] for r in runs) / 1024:.1f} | {'yes' if all(r['same'] for r in runs) else 'NO'} |",
                  flush=True)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
