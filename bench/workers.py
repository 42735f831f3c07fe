#!/usr/bin/env python3
"""What the workers setting costs and gains: the creator's wall time and CPU
time (all its threads) for one pair of files with 0, 1 and 2 workers and the
library's default, in the second form and in the compressed plain form,
through python3-morvel on the library just built. The diffs of the second
form must be the same bytes whatever the setting.

usage: bench/workers.py [SIZE [KIND]]   (default 256M edits; the pair is made
                                         by bench/make_pairs.py into a scratch
                                         directory under $TMPDIR)
Needs build/release (the library and the module); run it under nice.
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.join(here, "..", "build", "release")
sys.path.insert(0, os.path.join(build, "python"))
os.environ.setdefault("LD_LIBRARY_PATH", os.path.join(build, "lib"))
if "MORVEL_BENCH_CHILD" not in os.environ:
    # The library is found through LD_LIBRARY_PATH, read at start.
    os.environ["MORVEL_BENCH_CHILD"] = "1"
    os.execv(sys.executable, [sys.executable] + sys.argv)
import morvel  # noqa: E402


def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main():
    size = sys.argv[1] if len(sys.argv) > 1 else "256M"
    kind = sys.argv[2] if len(sys.argv) > 2 else "edits"
    with tempfile.TemporaryDirectory(prefix="workers.") as scratch:
        old, new = os.path.join(scratch, "old"), os.path.join(scratch, "new")
        subprocess.run([sys.executable, os.path.join(here, "make_pairs.py"), kind, size, old, new], check=True)
        print(f"| form | workers | wall s | CPU s | diff bytes |")
        print(f"|---|---|---|---|---|")
        for form, name in ((morvel.FORM_SECOND, "second"), (morvel.FORM_PLAIN_ZSTD, "plain -z")):
            seen = {}
            for workers in (0, 1, 2, None):
                diff = os.path.join(scratch, f"diff.{name}.{workers}")
                wall, used = time.monotonic(), cpu()
                morvel.create_files(old, new, diff, form=form, day=93, workers=workers)
                wall, used = time.monotonic() - wall, cpu() - used
                with open(diff, "rb") as f:
                    seen[workers] = f.read()
                label = "default" if workers is None else workers
                print(f"| {name} | {label} | {wall:.2f} | {used:.2f} | {len(seen[workers]):,} |", flush=True)
                os.remove(diff)
            if form == morvel.FORM_SECOND and len(set(seen.values())) != 1:
                sys.exit("the second form's diffs differ between workers settings")


if __name__ == "__main__":
    main()
