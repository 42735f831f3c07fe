"""Driver of bench/compare: the corpus, the timed runs and the report.

Called by bench/compare, which installs the peers, builds the programs and
runs this under nice. Every input is generated from fixed seeds, so two runs
on the same machine compare the same bytes; the tar case reads /usr/include,
whose content depends on the packages installed (its size and digest are in
the report).
"""

import argparse
import datetime
import hashlib
import io
import json
import os
import platform
import random
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tarfile
import threading
import time

import real_pairs

KIB = 1024
MIB = 1024 * 1024
GIB = 1024 * MIB

# Bump when a generator changes, so that stored corpora are made anew.
CORPUS_VERSION = 4

SIZES = {
    "full": {
        "sqlite_bytes": 200 * 1000 * 1000,
        "tar_bytes": 256 * MIB,
        "log_bytes": 500 * 1000 * 1000,
        "disk_bytes": 1 * GIB,
        "disk_pages": 1000,
        "disk_insert": 10 * 1000 * 1000,
        "text_pool": 32 * MIB,
        "random_bytes": 256 * MIB,
        "zeros_bytes": 512 * MIB,
        "week_bytes": 200 * 1000 * 1000,
    },
    "small": {
        "sqlite_bytes": 3 * 1000 * 1000,
        "tar_bytes": 3 * MIB,
        "log_bytes": 4 * 1000 * 1000,
        "disk_bytes": 8 * MIB,
        "disk_pages": 8,
        "disk_insert": 80 * 1000,
        "text_pool": 1 * MIB,
        "random_bytes": 2 * MIB,
        "zeros_bytes": 4 * MIB,
        "week_bytes": 3 * 1000 * 1000,
    },
}

CASES = ["sqlite", "tar", "log", "disk", "random", "zeros", "week"] + real_pairs.CASES
# The week: a database and its seven next days, each day's diff made and
# applied; the figures are the week's sums (diff bytes, times) and peaks.
WEEK_DAYS = 7
WEEK_VACUUM_DAYS = (3, 6)
CASE_TITLES = {
    "sqlite": "SQLite database, next day (1 % of rows updated, some inserted and deleted)",
    "tar": "tar of a source tree (/usr/include), 2 % of files edited, a few removed and added",
    "log": "log file, oldest 1 % rotated away, 5 % new lines appended",
    "disk": "disk image (zero, random and text regions), scattered 4 KiB pages rewritten, 10 MB inserted in the middle",
    "random": "two unrelated random files",
    "zeros": "zeros with 8 bytes changed",
    "week": "SQLite database over a week: each day 1 % of rows updated, 0.2 % deleted, 0.5 % inserted; "
            "VACUUM on days 3 and 6; sums over the seven daily diffs",
    **real_pairs.TITLES,
}
# morvel's variants: the options each runs with.
MORVEL_OPTIONS = {
    "morvel": [],
    "morvel-C": ["-C"],
    "morvel-z": ["-z"],
    "morvel-z19": ["-z19"],
}
# The peers at their defaults, and at the settings that give their smallest
# diffs: xdelta3's highest level with a source window as large as the old
# file (up to the 2 GiB it accepts), zstd's highest ordinary level with a
# window over both files.
PEERS = ["xdelta3", "xdelta3-best", "rdiff", "bsdiff", "zstd", "zstd-best"]
TOOLS = list(MORVEL_OPTIONS) + PEERS
DEFAULT_PEERS = ["xdelta3", "rdiff", "bsdiff", "zstd"]
TOOL_LABELS = {
    **{t: " ".join(["morvel"] + o) + " + ostrid" for t, o in MORVEL_OPTIONS.items()},
    "xdelta3": "xdelta3",
    "xdelta3-best": "xdelta3 -9 -B",
    "rdiff": "rdiff",
    "bsdiff": "bsdiff",
    "zstd": "zstd --patch-from",
    "zstd-best": "zstd -19 --long --patch-from",
}


def log(message):
    print(message, flush=True)


# ---------------------------------------------------------------- corpus

WORDS = (
    "the of and to in is for on that by this with from at as are be or an it was not which have "
    "request response server client user session cache index table record value error warning "
    "config update insert delete select commit rollback buffer stream block file page segment "
    "thread worker queue timeout retry connect disconnect status version build release debug "
    "alpha beta gamma delta kernel driver module network socket packet header payload checksum"
).split()
FIRST_NAMES = ("Anna Ben Clara David Emma Felix Greta Hans Ida Jonas Karl Lena Max Nina Otto Paula "
               "Quirin Rosa Sven Tina Uwe Vera Wim Xenia Yann Zoe").split()
LAST_NAMES = ("Abel Bauer Christ Dietz Engel Fuchs Graf Hahn Iser Jung Klein Lang Meyer Neumann Ost "
              "Peters Quast Roth Schulz Thiel Ulrich Vogel Weber Zeller").split()
CITIES = ("Aachen Berlin Bremen Dresden Essen Freiburg Hamburg Jena Kiel Leipzig Mainz Muenchen "
          "Nuernberg Potsdam Rostock Stuttgart Trier Ulm Wien Zuerich").split()
STATUSES = ["active", "active", "active", "dormant", "blocked", "closed"]
HOSTS = [f"node{i:02d}" for i in range(24)]
SERVICES = ["api", "auth", "billing", "search", "worker", "gateway", "mailer", "scheduler"]
LEVELS = ["INFO"] * 8 + ["DEBUG"] * 4 + ["WARN"] * 2 + ["ERROR"]
PATHS = ["/api/v1/items", "/api/v1/users", "/api/v2/orders", "/login", "/logout", "/search",
         "/static/app.js", "/static/style.css", "/health", "/api/v1/reports"]


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def write_zeros(f, n):
    chunk = bytes(MIB)
    while n > 0:
        piece = min(n, MIB)
        f.write(chunk[:piece])
        n -= piece


def sqlite_row(rng, row_id, day):
    first, last = rng.choice(FIRST_NAMES), rng.choice(LAST_NAMES)
    return (row_id,
            f"{first} {last}",
            f"{first.lower()}.{last.lower()}{rng.randrange(10000)}@example.org",
            rng.choice(CITIES),
            rng.randrange(-50000, 5000000),
            rng.choice(STATUSES),
            f"2026-{1 + day // 31 % 12:02d}-{1 + day % 28:02d} {rng.randrange(24):02d}:{rng.randrange(60):02d}",
            words(rng, rng.randrange(4, 24)))


def make_sqlite(old, new, target):
    rng = random.Random(1001)
    for p in (old, new):
        if os.path.exists(p):
            os.remove(p)
    db = sqlite3.connect(old)
    db.execute("PRAGMA journal_mode=DELETE")
    db.execute("PRAGMA synchronous=OFF")
    db.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT, email TEXT, city TEXT, "
               "balance INTEGER, status TEXT, updated TEXT, notes TEXT)")
    db.execute("CREATE INDEX accounts_email ON accounts(email)")
    db.execute("CREATE INDEX accounts_city ON accounts(city, status)")
    next_id = 1
    page_size = db.execute("PRAGMA page_size").fetchone()[0]
    while db.execute("PRAGMA page_count").fetchone()[0] * page_size < target:
        rows = [sqlite_row(rng, next_id + i, 0) for i in range(5000)]
        next_id += len(rows)
        db.executemany("INSERT INTO accounts VALUES (?,?,?,?,?,?,?,?)", rows)
        db.commit()
    db.close()
    shutil.copyfile(old, new)
    count = next_id - 1
    db = sqlite3.connect(new)
    db.execute("PRAGMA synchronous=OFF")
    for row_id in sorted(rng.sample(range(1, count + 1), count // 100)):
        db.execute("UPDATE accounts SET balance = balance + ?, status = ?, updated = ? WHERE id = ?",
                   (rng.randrange(-1000, 1000), rng.choice(STATUSES), "2026-12-17 08:00", row_id))
    for row_id in sorted(rng.sample(range(1, count + 1), count // 500)):
        db.execute("DELETE FROM accounts WHERE id = ?", (row_id,))
    rows = [sqlite_row(rng, next_id + i, 1) for i in range(count // 200)]
    db.executemany("INSERT INTO accounts VALUES (?,?,?,?,?,?,?,?)", rows)
    db.commit()
    db.close()
    return {"rows": count}


def week_paths(corpus):
    return [os.path.join(corpus, f"week.{day}") for day in range(WEEK_DAYS + 1)]


def make_week(paths, target):
    """Day 0 is a database like the sqlite case's; each later day is the day
    before with its updates, deletions and insertions, and on the VACUUM days
    the whole file repacked."""
    rng = random.Random(2002)
    for p in paths:
        if os.path.exists(p):
            os.remove(p)
    db = sqlite3.connect(paths[0])
    db.execute("PRAGMA journal_mode=DELETE")
    db.execute("PRAGMA synchronous=OFF")
    db.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT, email TEXT, city TEXT, "
               "balance INTEGER, status TEXT, updated TEXT, notes TEXT)")
    db.execute("CREATE INDEX accounts_email ON accounts(email)")
    db.execute("CREATE INDEX accounts_city ON accounts(city, status)")
    next_id = 1
    page_size = db.execute("PRAGMA page_size").fetchone()[0]
    while db.execute("PRAGMA page_count").fetchone()[0] * page_size < target:
        rows = [sqlite_row(rng, next_id + i, 0) for i in range(5000)]
        next_id += len(rows)
        db.executemany("INSERT INTO accounts VALUES (?,?,?,?,?,?,?,?)", rows)
        db.commit()
    db.close()
    for day in range(1, WEEK_DAYS + 1):
        shutil.copyfile(paths[day - 1], paths[day])
        db = sqlite3.connect(paths[day])
        db.execute("PRAGMA synchronous=OFF")
        ids = [r[0] for r in db.execute("SELECT id FROM accounts")]
        for row_id in sorted(rng.sample(ids, len(ids) // 100)):
            db.execute("UPDATE accounts SET balance = balance + ?, status = ?, updated = ? WHERE id = ?",
                       (rng.randrange(-1000, 1000), rng.choice(STATUSES), f"2026-12-{day:02d} 08:00", row_id))
        for row_id in sorted(rng.sample(ids, len(ids) // 500)):
            db.execute("DELETE FROM accounts WHERE id = ?", (row_id,))
        rows = [sqlite_row(rng, next_id + i, day) for i in range(len(ids) // 200)]
        next_id += len(rows)
        db.executemany("INSERT INTO accounts VALUES (?,?,?,?,?,?,?,?)", rows)
        db.commit()
        if day in WEEK_VACUUM_DAYS:
            db.execute("VACUUM")
        db.close()
    return {"rows_added": next_id - 1, "days": WEEK_DAYS}


def tar_info(name, size, mtime):
    info = tarfile.TarInfo(name)
    info.size = size
    info.mtime = mtime
    info.mode = 0o644
    info.uid = info.gid = 0
    info.uname = info.gname = "root"
    return info


def write_tar(path, files, mtimes):
    with open(path, "wb") as raw, tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name in sorted(files):
            data = files[name]
            tar.addfile(tar_info(name, len(data), mtimes.get(name, 1767225600)), io.BytesIO(data))


def make_tar(old, new, limit, tree="/usr/include"):
    rng = random.Random(2002)
    paths = []
    for top, dirs, names in os.walk(tree):
        dirs.sort()
        for n in sorted(names):
            p = os.path.join(top, n)
            if os.path.isfile(p) and not os.path.islink(p):
                paths.append(p)
    paths.sort()
    files, total = {}, 0
    for p in paths:
        try:
            with open(p, "rb") as f:
                data = f.read()
        except OSError:
            continue
        if total + len(data) > limit:
            break
        files["include/" + os.path.relpath(p, tree)] = data
        total += len(data)
    write_tar(old, files, {})
    names = sorted(files)
    edited = sorted(rng.sample(names, max(1, len(names) // 50)))
    removed = sorted(rng.sample([n for n in names if n not in set(edited)], max(3, len(names) // 500)))
    new_files = dict(files)
    mtimes = {}
    for n in edited:
        lines = new_files[n].split(b"\n")
        for _ in range(rng.randrange(1, 4)):
            at = rng.randrange(len(lines) + 1)
            if rng.random() < 0.5 and at < len(lines):
                lines[at] = ("/* " + words(rng, rng.randrange(3, 12)) + " */").encode()
            else:
                lines.insert(at, f"#define MO_EDIT_{rng.randrange(1 << 30)} {rng.randrange(1000)}".encode())
        new_files[n] = b"\n".join(lines)
        mtimes[n] = 1767225600 + 86400
    for n in removed:
        del new_files[n]
    added = max(3, len(names) // 500)
    for i in range(added):
        base = rng.choice(names).rsplit("/", 1)[0]
        body = "\n".join(f"int mo_added_{i}_{j}(void); /* {words(rng, 6)} */" for j in range(rng.randrange(20, 400)))
        name = f"{base}/added_{i:03d}.h"
        new_files[name] = (f"#pragma once\n{body}\n").encode()
        mtimes[name] = 1767225600 + 86400
    write_tar(new, new_files, mtimes)
    return {"files": len(files), "tree_bytes": total, "edited": len(edited), "removed": len(removed), "added": added}


def log_lines(rng, start):
    t = start
    req = 0
    while True:
        t += rng.randrange(1, 40)
        req += 1
        host, svc = rng.choice(HOSTS), rng.choice(SERVICES)
        level = rng.choice(LEVELS)
        stamp = datetime.datetime.fromtimestamp(t / 1000, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
        if rng.random() < 0.7:
            msg = (f"req={req:09d} {rng.choice(['GET', 'GET', 'POST', 'PUT', 'DELETE'])} "
                   f"{rng.choice(PATHS)}/{rng.randrange(100000)} status={rng.choice([200, 200, 200, 201, 204, 304, 404, 500])} "
                   f"bytes={rng.randrange(20000)} ms={rng.randrange(900)}")
        else:
            msg = words(rng, rng.randrange(3, 14))
        yield f"{stamp}.{t % 1000:03d}Z {host} {svc}[{1000 + rng.randrange(9000)}]: {level} {msg}\n".encode()


def make_log(old, new, target):
    rng = random.Random(3003)
    gen = log_lines(rng, 1_780_000_000_000)
    cut = None
    written = 0
    with open(old, "wb") as f:
        batch = []
        while written < target:
            line = next(gen)
            batch.append(line)
            written += len(line)
            if cut is None and written >= target // 100:
                cut = written
            if len(batch) >= 4096:
                f.write(b"".join(batch))
                batch = []
        f.write(b"".join(batch))
    with open(old, "rb") as src, open(new, "wb") as dst:
        src.seek(cut)
        shutil.copyfileobj(src, dst, 8 * MIB)
        appended = 0
        batch = []
        while appended < target // 20:
            line = next(gen)
            batch.append(line)
            appended += len(line)
            if len(batch) >= 4096:
                dst.write(b"".join(batch))
                batch = []
        dst.write(b"".join(batch))
    return {"rotated": cut, "appended": appended}


def text_pool(rng, size):
    out, n = [], 0
    while n < size:
        line = (words(rng, rng.randrange(4, 16)) + "\n").encode()
        out.append(line)
        n += len(line)
    return b"".join(out)[:size]


def make_disk(old, new, size, pages, insert, pool_size):
    rng = random.Random(4004)
    pool = text_pool(rng, pool_size)
    page = 4 * KIB
    kinds = {"zero": 0, "random": 0, "text": 0}
    with open(old, "wb") as f:
        at = 0
        while at < size:
            length = min(size - at, page * rng.randrange(16, 2048))
            kind = rng.choices(["zero", "random", "text"], weights=[45, 25, 30])[0]
            kinds[kind] += length
            if kind == "zero":
                write_zeros(f, length)
            elif kind == "random":
                f.write(rng.randbytes(length))
            else:
                left = length
                while left > 0:
                    start = rng.randrange(len(pool) // 2)
                    piece = min(left, len(pool) - start, page * rng.randrange(1, 256))
                    f.write(pool[start:start + piece])
                    left -= piece
            at += length
    with open(old, "rb") as f:
        image = bytearray(f.read())
    for p in sorted(rng.sample(range(size // page), pages)):
        content = rng.randbytes(page) if rng.random() < 0.5 else pool[(s := rng.randrange(len(pool) - page)):s + page]
        image[p * page:(p + 1) * page] = content
    middle = size // 2 + 1234
    inserted = rng.randbytes(insert // 2) + pool[:insert - insert // 2]
    with open(new, "wb") as f:
        f.write(memoryview(image)[:middle])
        f.write(inserted)
        f.write(memoryview(image)[middle:])
    return {"zero_bytes": kinds["zero"], "random_bytes": kinds["random"], "text_bytes": kinds["text"],
            "pages_rewritten": pages, "inserted": insert, "insert_at": middle}


def make_random(old, new, size):
    for path, seed in ((old, 5005), (new, 5006)):
        rng = random.Random(seed)
        with open(path, "wb") as f:
            left = size
            while left > 0:
                piece = min(left, 16 * MIB)
                f.write(rng.randbytes(piece))
                left -= piece
    return {}


def make_zeros(old, new, size):
    with open(old, "wb") as f:
        write_zeros(f, size)
    at = size * 7 // 12 + 5
    with open(new, "wb") as f:
        write_zeros(f, at)
        f.write(bytes(range(0xA1, 0xA9)))
        write_zeros(f, size - at - 8)
    return {"changed_at": at}


def sha256_prefix(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(8 * MIB):
            h.update(chunk)
    return h.hexdigest()[:16]


def ensure_corpus(data, mode, cases):
    sizes = SIZES[mode]
    corpus = os.path.join(data, "corpus")
    os.makedirs(corpus, exist_ok=True)
    manifest_path = os.path.join(corpus, "manifest.json")
    manifest = {}
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            manifest = json.load(f)
    if manifest.get("version") != CORPUS_VERSION or manifest.get("sizes") != sizes:
        manifest = {"version": CORPUS_VERSION, "sizes": sizes, "cases": {}}
    for case in cases:
        old, new = os.path.join(corpus, f"{case}.old"), os.path.join(corpus, f"{case}.new")
        files = week_paths(corpus) if case == "week" else [old, new]
        if case in manifest["cases"] and all(os.path.exists(f) for f in files):
            continue
        log(f"generating {case} ...")
        started = time.monotonic()
        if case == "sqlite":
            facts = make_sqlite(old, new, sizes["sqlite_bytes"])
        elif case == "tar":
            facts = make_tar(old, new, sizes["tar_bytes"])
        elif case == "log":
            facts = make_log(old, new, sizes["log_bytes"])
        elif case == "disk":
            facts = make_disk(old, new, sizes["disk_bytes"], sizes["disk_pages"], sizes["disk_insert"],
                              sizes["text_pool"])
        elif case == "random":
            facts = make_random(old, new, sizes["random_bytes"])
        elif case == "week":
            facts = make_week(files, sizes["week_bytes"])
        elif case in real_pairs.CASES:
            facts = real_pairs.make(case, old, new, os.path.join(os.path.dirname(data), "downloads"))
        else:
            facts = make_zeros(old, new, sizes["zeros_bytes"])
        facts.update(old_bytes=os.path.getsize(files[0]), new_bytes=os.path.getsize(files[-1]),
                     old_sha256=sha256_prefix(files[0]), new_sha256=sha256_prefix(files[-1]))
        manifest["cases"][case] = facts
        with open(manifest_path, "w") as f:
            json.dump(manifest, f, indent=1)
        log(f"  {case}: old {facts['old_bytes']:,} bytes, new {facts['new_bytes']:,} bytes "
            f"in {time.monotonic() - started:.0f} s")
    return corpus, manifest


# ---------------------------------------------------------------- running


class Run:
    def __init__(self, status, seconds=0.0, rss_kib=0, cpu=0.0):
        self.status, self.seconds, self.rss_kib, self.cpu = status, seconds, rss_kib, cpu


def timed(argv, timeout, logfile, cwd, memory_limit=None):
    """Runs argv under GNU time; status ok, failed (exit code), timeout."""
    timefile = os.path.join(cwd, ".time")
    if os.path.exists(timefile):
        os.remove(timefile)

    def limits():
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))

    with open(logfile, "ab") as out:
        out.write(("$ " + " ".join(argv) + "\n").encode())
        out.flush()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%e %M %U %S", "-o", timefile] + argv, cwd=cwd,
                                stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
                                preexec_fn=limits if memory_limit else None)
        # A blocking wait and a timer, rather than wait(timeout), which polls.
        expired = threading.Event()

        def stop():
            expired.set()
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        timer = threading.Timer(timeout, stop)
        timer.start()
        code = proc.wait()
        timer.cancel()
        if expired.is_set():
            return Run("timeout", timeout)
    seconds, rss, cpu = 0.0, 0, 0.0
    try:
        with open(timefile) as f:
            last = f.read().strip().splitlines()[-1].split()
            seconds, rss, cpu = float(last[0]), int(last[1]), float(last[2]) + float(last[3])
    except (OSError, IndexError, ValueError):
        pass
    return Run("ok" if code == 0 else f"exit {code}", seconds, rss, cpu)


def run_steps(steps, timeout, logfile, cwd, memory_limit=None):
    total, rss, cpu = 0.0, 0, 0.0
    for argv in steps:
        r = timed(argv, timeout, logfile, cwd, memory_limit)
        if r.status != "ok":
            return r
        total += r.seconds
        rss = max(rss, r.rss_kib)
        cpu += r.cpu
    return Run("ok", total, rss, cpu)


def link_or_copy(src, dst):
    try:
        os.link(src, dst)
    except OSError:
        shutil.copyfile(src, dst)


def zstd_long(old, new):
    if max(os.path.getsize(old), os.path.getsize(new)) > 128 * MIB:
        return ["--long=31", "--memory=2048MB"]
    return []


def zstd_best_window(old, new):
    """--long with a window over the old file and the new one together (the
    old file is the new one's prefix), 2 GiB at most."""
    log = min(31, max(10, (os.path.getsize(old) + os.path.getsize(new)).bit_length()))
    return [f"--long={log}", f"--memory={max(128, 1 << (log - 20))}MB"]


def xdelta3_window(old):
    """xdelta3's -B as large as the old file, in what it accepts: a power of
    two from 16 KiB to 2 GiB."""
    size = 1 << 14
    while size < os.path.getsize(old) and size < (1 << 31):
        size <<= 1
    return ["-B", str(size)]


def one_run(tool, old, new, work, args, logfile):
    """Creates and applies one diff with one tool; returns a dict."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    diff = os.path.join(work, "change.diff")
    rebuilt = os.path.join(work, "rebuilt")
    memory_limit = None
    timeout = args.bsdiff_timeout if tool == "bsdiff" else args.timeout
    if tool in MORVEL_OPTIONS:
        create = [[args.morvel, old, new, diff] + MORVEL_OPTIONS[tool]]
    elif tool == "xdelta3":
        create = [["xdelta3", "-e", "-s", old, new, diff]]
    elif tool == "xdelta3-best":
        create = [["xdelta3", "-e", "-9"] + xdelta3_window(old) + ["-s", old, new, diff]]
    elif tool == "rdiff":
        sig = os.path.join(work, "old.sig")
        create = [["rdiff", "signature", old, sig], ["rdiff", "delta", sig, new, diff]]
    elif tool == "bsdiff":
        create = [["bsdiff", old, new, diff]]
        memory_limit = args.bsdiff_memory
    elif tool == "zstd-best":
        create = [["zstd", "-q", "-f", "-19", f"--patch-from={old}"] + zstd_best_window(old, new) + [new, "-o", diff]]
    else:
        create = [["zstd", "-q", "-f", f"--patch-from={old}"] + zstd_long(old, new) + [new, "-o", diff]]

    subprocess.run(["sync"])
    c = run_steps(create, timeout, logfile, work, memory_limit)
    result = {"create": c, "diff_bytes": None, "apply": None, "same": False, "note": ""}
    if c.status != "ok":
        return result
    result["diff_bytes"] = os.path.getsize(diff)

    if tool in MORVEL_OPTIONS:
        # ostrid consumes its old file and diff: it gets links of its own.
        link_or_copy(old, os.path.join(work, "old.run"))
        os.rename(diff, os.path.join(work, "diff.run"))
        apply = [[args.ostrid, "old.run", "rebuilt", "diff.run"]]
    elif tool == "xdelta3":
        apply = [["xdelta3", "-d", "-s", old, diff, rebuilt]]
    elif tool == "xdelta3-best":
        apply = [["xdelta3", "-d"] + xdelta3_window(old) + ["-s", old, diff, rebuilt]]
    elif tool == "rdiff":
        apply = [["rdiff", "patch", old, diff, rebuilt]]
    elif tool == "bsdiff":
        apply = [["bspatch", old, rebuilt, diff]]
    elif tool == "zstd-best":
        apply = [["zstd", "-q", "-f", "-d", f"--patch-from={old}"] + zstd_best_window(old, new) + [diff, "-o", rebuilt]]
    else:
        apply = [["zstd", "-q", "-f", "-d", f"--patch-from={old}"] + zstd_long(old, new) + [diff, "-o", rebuilt]]
    subprocess.run(["sync"])
    a = run_steps(apply, timeout, logfile, work)
    result["apply"] = a
    if a.status == "ok":
        result["same"] = subprocess.run(["cmp", "-s", new, rebuilt]).returncode == 0
        if tool in MORVEL_OPTIONS:
            left = [n for n in ("old.run", "diff.run", "_ostrid.tmp") if os.path.exists(os.path.join(work, n))]
            if left:
                result["note"] = "ostrid left " + ", ".join(left)
    shutil.rmtree(work, ignore_errors=True)
    return result


def week_run(tool, pairs, work, args, logfile):
    """One run over the week: each day's diff made and applied in turn; the
    times and diff bytes are summed, the peaks the largest."""
    total = {"create": Run("ok"), "diff_bytes": 0, "apply": Run("ok"), "same": True, "note": ""}
    for old, new in pairs:
        r = one_run(tool, old, new, work, args, logfile)
        if r["create"].status != "ok":
            total["create"] = r["create"]
            total["apply"], total["diff_bytes"] = None, None
            return total
        total["create"].seconds += r["create"].seconds
        total["create"].cpu += r["create"].cpu
        total["create"].rss_kib = max(total["create"].rss_kib, r["create"].rss_kib)
        total["diff_bytes"] += r["diff_bytes"]
        if r["apply"].status != "ok":
            total["apply"] = r["apply"]
            return total
        total["apply"].seconds += r["apply"].seconds
        total["apply"].cpu += r["apply"].cpu
        total["apply"].rss_kib = max(total["apply"].rss_kib, r["apply"].rss_kib)
        total["same"] = total["same"] and r["same"]
        total["note"] = total["note"] or r["note"]
    return total


def cp_sync(new, work, args, logfile):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run(["sync"])
    r = timed(["sh", "-c", 'cp "$1" out && sync out', "sh", new], args.timeout, logfile, work)
    shutil.rmtree(work, ignore_errors=True)
    return r


def median_or_none(values):
    return statistics.median(values) if values else None


def bench_case(case, corpus, manifest, args, logdir):
    if case == "week":
        days = week_paths(corpus)
        pairs = list(zip(days[:-1], days[1:]))
    else:
        pairs = [(os.path.join(corpus, f"{case}.old"), os.path.join(corpus, f"{case}.new"))]
    old, new = pairs[0][0], pairs[-1][1]
    new_bytes = sum(os.path.getsize(n) for _, n in pairs)
    work = os.path.join(args.data, "work")
    for o, n in pairs:
        subprocess.run(["sh", "-c", 'cat "$1" "$2" > /dev/null', "sh", o, n])  # warm the page cache
    runs = {t: [] for t in args.tools}
    skipped = {}
    if "bsdiff" in args.tools and max(os.path.getsize(o) for o, _ in pairs) > args.bsdiff_max:
        skipped["bsdiff"] = (f"skipped: old file over {args.bsdiff_max // MIB} MiB "
                             f"(bsdiff needs about 17 bytes of memory per byte of it)")
    stopped = set()
    references = []
    for rep in range(args.reps):
        for tool in args.tools:
            if tool in skipped or tool in stopped:
                continue
            logfile = os.path.join(logdir, f"{case}.{tool}.log")
            r = week_run(tool, pairs, work, args, logfile) if case == "week" else \
                one_run(tool, old, new, work, args, logfile)
            runs[tool].append(r)
            c, a = r["create"], r["apply"]
            line = f"  {case} {tool} run {rep + 1}: create {c.status} {c.seconds:.2f} s"
            if a:
                line += f", apply {a.status} {a.seconds:.2f} s, diff {r['diff_bytes']:,} bytes, same={r['same']}"
            log(line)
            if c.status != "ok" or (a and a.status != "ok"):
                stopped.add(tool)  # a failure or timeout is not repeated
            elif c.seconds + a.seconds > args.slow:
                stopped.add(tool)
        if any(t in MORVEL_OPTIONS for t in args.tools):
            ref_seconds = sum(cp_sync(n, work, args, os.path.join(logdir, f"{case}.cp.log")).seconds for _, n in pairs)
            references.append(ref_seconds)
            log(f"  {case} cp+sync run {rep + 1}: {ref_seconds:.2f} s")
    rows = []
    for tool in args.tools:
        row = {"tool": tool, "runs": len(runs[tool])}
        if tool in skipped:
            row["status"] = skipped[tool]
            rows.append(row)
            continue
        rs = runs[tool]
        bad = [r for r in rs if r["create"].status != "ok" or not r["apply"] or r["apply"].status != "ok"]
        if bad:
            r = bad[0]
            which = "create" if r["create"].status != "ok" else "apply"
            status = r["create"].status if which == "create" else r["apply"].status
            limit = args.bsdiff_timeout if tool == "bsdiff" else args.timeout
            row["status"] = f"{which}: {status}" + (f" after {limit} s" if status == "timeout" else "")
        good = [r for r in rs if r not in bad]
        row["create_s"] = median_or_none([r["create"].seconds for r in good])
        row["apply_s"] = median_or_none([r["apply"].seconds for r in good])
        row["create_cpu"] = median_or_none([r["create"].cpu for r in good])
        row["apply_cpu"] = median_or_none([r["apply"].cpu for r in good])
        row["create_rss"] = max([r["create"].rss_kib for r in good], default=None)
        row["apply_rss"] = max([r["apply"].rss_kib for r in good], default=None)
        sizes = sorted({r["diff_bytes"] for r in good})
        row["diff_bytes"] = sizes[0] if sizes else None
        if len(sizes) > 1:
            row["note"] = f"diff size varied: {sizes}"
        row["same"] = bool(good) and all(r["same"] for r in good)
        notes = sorted({r["note"] for r in good if r["note"]})
        if notes:
            row["note"] = "; ".join(([row["note"]] if row.get("note") else []) + notes)
        rows.append(row)
    return {"case": case, "new_bytes": new_bytes, "old_bytes": os.path.getsize(old), "rows": rows,
            "cp_sync_s": median_or_none(references), "facts": manifest["cases"][case]}


# ---------------------------------------------------------------- report


def command_output(argv):
    try:
        p = subprocess.run(argv, capture_output=True, text=True, timeout=30)
        return (p.stdout + p.stderr).strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def machine_facts(args):
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])

    def deb(name):
        return command_output(["dpkg-query", "-W", "-f=${Version}", name]) or "not installed"

    banner = command_output([args.morvel]).splitlines()
    version = next((l.strip() for l in banner if "Version" in l), "")
    commit = command_output(["git", "-C", args.root, "describe", "--always", "--dirty"])
    return {
        "load_at_start": load_average(),
        "cpu": cpu, "cores": os.cpu_count(), "ram": f"{mem_kib / 1024 / 1024:.1f} GiB",
        "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
        "kernel": platform.release(),
        "versions": {
            "morvel/ostrid": f"{version} (commit {commit})",
            "xdelta3": deb("xdelta3"), "rdiff (librsync)": deb("rdiff"), "bsdiff": deb("bsdiff"),
            "zstd": deb("zstd"), "sqlite3 (corpus)": sqlite3.sqlite_version,
        },
    }


def fmt_mib(kib):
    return "" if kib is None else f"{kib / 1024:.1f}"


def fmt_s(s):
    return "" if s is None else (f"{s:.2f}" if s < 100 else f"{s:.0f}")


def throughput(row, new_bytes):
    s = row.get("create_s")
    if s is None:
        return None
    return new_bytes / max(s, 0.005) / 1e6


def take_rows_from(results, paths):
    """Completes each case with the rows of the tools not run this time, from
    the first earlier report (benchmarks.json of a run on this machine and
    corpus) that has them; returns what was taken from where."""
    taken = []
    for path in paths:
        with open(path) as f:
            earlier = json.load(f)
        tools = set()
        for res in results:
            have = {r["tool"] for r in res["rows"]}
            prev = next((x for x in earlier["results"] if x["case"] == res["case"]), None)
            for row in prev["rows"] if prev else []:
                if row["tool"] not in have:
                    res["rows"].append(row)
                    have.add(row["tool"])
                    tools.add(row["tool"])
            res["rows"].sort(key=lambda r: TOOLS.index(r["tool"]))
        if tools:
            taken.append({"report": os.path.abspath(path), "made": earlier["machine"]["date"],
                          "load": [earlier["machine"]["load_at_start"], earlier["machine"].get("load_at_end", 0)],
                          "tools": sorted(tools, key=TOOLS.index)})
    return taken


def write_markdown(path, results, machine, args, total_seconds, manifest):
    out = []
    out.append("# Benchmarks: morvel and ostrid against xdelta3, rdiff, bsdiff and zstd\n")
    out.append(f"Made by `bench/compare{' --small' if args.mode == 'small' else ''}` on {machine['date']}; "
               f"the whole run took {total_seconds / 60:.0f} minutes.\n")
    out.append("## Machine\n")
    out.append(f"- CPU: {machine['cpu']}, {machine['cores']} cores; RAM {machine['ram']}; Linux {machine['kernel']}")
    for name, v in machine["versions"].items():
        out.append(f"- {name}: {v}")
    out.append("")
    out.append("## How\n")
    out.append(
        f"Every tool made a diff of each case and applied it, {args.reps} times in turn with the others "
        "(medians of the wall times; peak resident set of the largest run, from GNU time). The inputs were "
        "in the page cache, and every timed command began after a `sync`, with nothing left to write from the one "
        "before; everything ran under `nice -n 10`, one command of this run at a time. *create* includes "
        "rdiff's signature step; the diff size is the delta alone. *rebuilt = new* compares the applied "
        "result with the new file byte for byte. ostrid consumes its old file and diff, so each run got "
        "links of its own, made outside the timed region; ostrid also flushes its result to disk before it "
        "deletes the old file, which none of the peers does. After a run (create and apply) of over "
        f"{args.slow} s a tool was not run again on that case (runs below {args.reps}); a command over {args.timeout} s "
        f"({args.bsdiff_timeout} s for bsdiff) was stopped, and bsdiff was not given old files over "
        f"{args.bsdiff_max // MIB} MiB. "
        "The peers ran at their defaults (zstd at its default level, with `--long=31 --memory=2048MB` for files "
        "over 128 MiB) and at their best settings: *xdelta3 -9 -B* with `-9` and a source window `-B` of the old "
        "file's size rounded up to a power of two (at most the 2 GiB xdelta3 accepts), given to the decoder too; "
        "*zstd -19 --long* with `-19 --long=N`, 2^N covering old and new file together (N at most 31). bsdiff has "
        "no settings, rdiff none that shrink its diff. *CPU* is user + system time (GNU time), the figure to "
        "compare on a shared machine.\n")
    out.append(f"Load average (1 minute) at the start {machine['load_at_start']:.1f}, at the end "
               f"{machine.get('load_at_end', 0):.1f}, on {machine['cores']} cores: above about 1, other jobs "
               "shared the machine and the times carry their noise (the diff sizes do not).\n")
    for taken in machine.get("rows_from", []):
        out.append(f"The rows of {', '.join(TOOL_LABELS[t] for t in taken['tools'])} come from an earlier run of "
                   f"`bench/compare` on this machine and corpus, made {taken['made']} (load {taken['load'][0]:.1f} "
                   f"at its start, {taken['load'][1]:.1f} at its end), wherever this run has none of its own.\n")
    for res in results:
        f = res["facts"]
        out.append(f"## {res['case']}: {CASE_TITLES[res['case']]}\n")
        out.append(f"Old file {res['old_bytes']:,} bytes, new file {res['new_bytes']:,} bytes "
                   f"(sha256 {f['new_sha256']}…)."
                   + "".join(f" {k.replace('_', ' ')}: {v:,}." for k, v in f.items()
                             if isinstance(v, int) and k not in ("old_bytes", "new_bytes")) + "\n")
        out.append("| tool | create s | create CPU s | create MB/s | create peak MiB | apply s | apply CPU s "
                   "| apply peak MiB | diff bytes | diff % of new | rebuilt = new | runs |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|")
        for row in res["rows"]:
            label = TOOL_LABELS[row["tool"]]
            if "create_s" not in row or row.get("create_s") is None:
                out.append(f"| {label} | {row.get('status', 'no result')} | | | | | | | | | | {row['runs']} |")
                continue
            tp = throughput(row, res["new_bytes"])
            pct = 100 * row["diff_bytes"] / res["new_bytes"]
            same = "yes" if row["same"] else "**NO**"
            extra = "; ".join(x for x in (row.get("status"), row.get("note")) if x)
            out.append(f"| {label} | {fmt_s(row['create_s'])} | {fmt_s(row.get('create_cpu'))} | {tp:.0f} | "
                       f"{fmt_mib(row['create_rss'])} | {fmt_s(row['apply_s'])} | {fmt_s(row.get('apply_cpu'))} | "
                       f"{fmt_mib(row['apply_rss'])} | {row['diff_bytes']:,} | "
                       f"{pct:.3g} | {same}{' (' + extra + ')' if extra else ''} | {row['runs']} |")
        out.append("")
    refs = [r for r in results if r["cp_sync_s"] is not None]
    if refs:
        out.append("## ostrid against copying the new file to stable storage\n")
        out.append("The reference is `cp new out && sync out` on the same file: ostrid writes the whole new "
                   "file and makes it durable too. Medians of the runs above (diff of memory mode).\n")
        out.append("| case | new MiB | cp + sync s | ostrid s | ostrid / (cp + sync) | ostrid peak MiB |")
        out.append("|---|---:|---:|---:|---:|---:|")
        for res in refs:
            row = next((r for r in res["rows"] if r["tool"] == "morvel"), None) or \
                next((r for r in res["rows"] if r["tool"] == "morvel-C"), None)
            if not row or row.get("apply_s") is None:
                continue
            ratio = row["apply_s"] / res["cp_sync_s"] if res["cp_sync_s"] > 0 else float("nan")
            out.append(f"| {res['case']} | {res['new_bytes'] / MIB:.0f} | {fmt_s(res['cp_sync_s'])} | "
                       f"{fmt_s(row['apply_s'])} | {ratio:.2f} | {fmt_mib(row['apply_rss'])} |")
        out.append("")
    out.extend(against_targets(results))
    out.extend(compressed_against_peers(results))
    out.append("![create throughput and diff size](benchmarks.png)\n")
    with open(path, "w") as fh:
        fh.write("\n".join(out))


def against_targets(results):
    """morvel -z and -z19 against the peers at every setting: the diff over
    the smallest any peer made, whether -z beats every peer's default, its
    creation CPU against the fastest useful peer's (a diff within twice the
    smallest of any tool), the peaks, and ostrid's CPU on the -z diff over
    that on the plain one."""
    def done(row):
        return row is not None and row.get("create_s") is not None and row.get("apply_s") is not None

    lines = ["## morvel -z and -z19 against the peers at every setting\n",
             "*best peer*: the smallest diff of any peer at any setting. *-z < defaults*: -z's diff below that of "
             "every peer at its default. *useful peer*: the fastest in creation CPU among peers whose diff is within "
             "twice the smallest of all tools. Peaks: create -z, create -z19, ostrid on the -z diff. *apply*: "
             "ostrid's CPU on the -z diff over that on the plain one.\n",
             "| case | best peer | bytes | -z x best | -z < defaults | -z19 x best | useful peer CPU / -z CPU | "
             "peak MiB -z / -z19 / ostrid | apply -z / plain |",
             "|---|---|---:|---:|---|---:|---:|---:|---:|"]
    for res in results:
        rows = {r["tool"]: r for r in res["rows"]}
        z, z19, plain = rows.get("morvel-z"), rows.get("morvel-z19"), rows.get("morvel")
        if not done(z):
            continue
        peers = {t: rows[t] for t in PEERS if done(rows.get(t))}
        if not peers:
            continue
        best_tool = min(peers, key=lambda t: peers[t]["diff_bytes"])
        best = peers[best_tool]["diff_bytes"]
        smallest = min([best, z["diff_bytes"]] + ([z19["diff_bytes"]] if done(z19) else []))
        useful = [r for r in peers.values() if r["diff_bytes"] <= 2 * smallest and r.get("create_cpu")]
        fastest = min((r["create_cpu"] for r in useful), default=None)
        below = all(z["diff_bytes"] < peers[t]["diff_bytes"] for t in DEFAULT_PEERS if t in peers)

        def ratio(a, b):
            return f"{a / b:.2f}" if a is not None and b else "n/a"

        lines.append(
            f"| {res['case']} | {TOOL_LABELS[best_tool]} | {best:,} | {ratio(z['diff_bytes'], best)} | "
            f"{'yes' if below else '**no**'} | {ratio(z19['diff_bytes'], best) if done(z19) else 'n/a'} | "
            f"{ratio(fastest, max(z.get('create_cpu') or 0, 0.01))} | "
            f"{fmt_mib(z['create_rss'])} / {fmt_mib(z19['create_rss']) if done(z19) else ''} / "
            f"{fmt_mib(z['apply_rss'])} | "
            f"{ratio(z.get('apply_cpu'), max(plain.get('apply_cpu') or 0, 0.01) if done(plain) else None)} |")
    lines.append("")
    return lines


def compressed_against_peers(results):
    """morvel -z beside the peers, case by case: its diff against the smallest
    of xdelta3's, zstd's and bsdiff's, its create time against the fastest peer's, the
    peak memory of both steps against every peer's, and ostrid's time on the
    compressed diff against its time on the plain one."""
    peers = ("xdelta3", "rdiff", "bsdiff", "zstd")

    def done(row):
        return row is not None and row.get("create_s") is not None and row.get("apply_s") is not None

    lines = ["## morvel -z beside the peers\n",
             "Diff: morvel -z's size over the smallest of xdelta3's, zstd's and bsdiff's. Create: the fastest peer's time "
             "over morvel -z's. Memory: morvel -z's and ostrid's peak over the lowest peak of any peer (create, "
             "apply). Apply: ostrid on the compressed diff over ostrid on the plain one.\n",
             "| case | diff x best of xdelta3, zstd, bsdiff | fastest peer / morvel -z create | create peak x lowest peer | "
             "apply peak x lowest peer | apply -z / plain |",
             "|---|---:|---:|---:|---:|---:|"]
    for res in results:
        rows = {r["tool"]: r for r in res["rows"]}
        z, plain = rows.get("morvel-z"), rows.get("morvel")
        if not done(z):
            continue
        others = [rows[t] for t in peers if done(rows.get(t))]
        best = [rows[t]["diff_bytes"] for t in ("xdelta3", "zstd", "bsdiff") if done(rows.get(t))]

        def ratio(a, b):
            return f"{a / b:.2f}" if a is not None and b else "n/a"

        lines.append(
            f"| {res['case']} | {ratio(z['diff_bytes'], min(best) if best else None)} | "
            f"{ratio(min((r['create_s'] for r in others), default=None), z['create_s'])} | "
            f"{ratio(z['create_rss'], min((r['create_rss'] for r in others), default=None))} | "
            f"{ratio(z['apply_rss'], min((r['apply_rss'] for r in others), default=None))} | "
            f"{ratio(z['apply_s'], plain['apply_s'] if done(plain) else None)} |")
    lines.append("")
    return lines


def write_chart(path, results, args):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    cases = [r["case"] for r in results]
    tools = args.tools
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(11, 8.5), constrained_layout=True)
    width = 0.8 / len(tools)
    for i, tool in enumerate(tools):
        tps, pcts = [], []
        for res in results:
            row = next(r for r in res["rows"] if r["tool"] == tool)
            ok = row.get("create_s") is not None
            tps.append(throughput(row, res["new_bytes"]) if ok else 0)
            pcts.append(100 * row["diff_bytes"] / res["new_bytes"] if ok else 0)
        xs = [c + (i - (len(tools) - 1) / 2) * width for c in range(len(cases))]
        top.bar(xs, tps, width, label=TOOL_LABELS[tool])
        bottom.bar(xs, [max(p, 1e-6) if p else 0 for p in pcts], width, label=TOOL_LABELS[tool])
        for x, v in zip(xs, tps):
            if not v:
                for ax in (top, bottom):
                    ax.text(x, 0.02, "n/a", rotation=90, ha="center", va="bottom", fontsize=7,
                            transform=ax.get_xaxis_transform())
    for ax in (top, bottom):
        ax.set_xticks(range(len(cases)))
        ax.set_xticklabels([f"{c}\n{res['new_bytes'] / MIB:.0f} MiB" for c, res in zip(cases, results)])
        ax.set_yscale("log")
        ax.grid(axis="y", which="both", alpha=0.3)
    top.set_ylabel("create throughput, MB/s of new file")
    top.set_title("Diff creation speed (higher is better; n/a = timeout or skipped)")
    bottom.set_ylabel("diff size, % of new file (week: of its 7 new files)")
    bottom.set_ylim(bottom=1e-5)
    bottom.set_title("Diff size (lower is better)")
    top.legend(ncol=3, fontsize=8)
    fig.savefig(path, dpi=110)
    plt.close(fig)


# ---------------------------------------------------------------- main


def write_report(results, machine, args, total, manifest):
    machine["rows_from"] = machine.get("rows_from", []) + take_rows_from(results, args.rows_from)
    # The chart shows every tool the report has rows of.
    args.tools = [t for t in TOOLS if all(any(r["tool"] == t for r in res["rows"]) for res in results)]
    with open(os.path.join(args.out, "benchmarks.json"), "w") as f:
        json.dump({"machine": machine, "results": results, "total_seconds": total, "reps": args.reps}, f, indent=1)
    md, png = os.path.join(args.out, "benchmarks.md"), os.path.join(args.out, "benchmarks.png")
    write_markdown(md, results, machine, args, total, manifest)
    write_chart(png, results, args)
    with open(md) as f:
        print(f.read())
    log(f"report: {md}, chart: {png}; {total:.0f} s in all")


def report_again(args):
    """The report of an earlier run (its benchmarks.json), completed from
    --rows-from, written again without running anything."""
    with open(args.results_from) as f:
        earlier = json.load(f)
    results = [r for r in earlier["results"] if r["case"] in args.cases]
    args.reps = earlier.get("reps", args.reps)
    manifest = {"cases": {r["case"]: r["facts"] for r in results}}
    write_report(results, earlier["machine"], args, earlier["total_seconds"], manifest)
    return 0


def main():
    p = argparse.ArgumentParser(prog="bench/compare")
    p.add_argument("--root", required=True)
    p.add_argument("--morvel", required=True)
    p.add_argument("--ostrid", required=True)
    p.add_argument("--small", action="store_true")
    p.add_argument("--out")
    p.add_argument("--cases", default=",".join(CASES))
    p.add_argument("--tools", default=",".join(TOOLS))
    p.add_argument("--rows-from", action="append", default=[])
    p.add_argument("--results-from")
    p.add_argument("data", nargs="?", default=os.environ.get("COMPARE_DATA", "/tmp/compare-corpus"))
    args = p.parse_args()
    args.mode = "small" if args.small else "full"
    args.cases = [c for c in args.cases.split(",") if c]
    args.tools = [t for t in args.tools.split(",") if t]
    for c in args.cases:
        if c not in CASES:
            p.error(f"unknown case {c}; known: {','.join(CASES)}")
    for t in args.tools:
        if t not in TOOLS:
            p.error(f"unknown tool {t}; known: {','.join(TOOLS)}")
    small = args.mode == "small"
    args.reps = int(os.environ.get("COMPARE_REPS", "3"))
    args.timeout = int(os.environ.get("COMPARE_TIMEOUT", "60" if small else "600"))
    # bsdiff needs minutes for what the others do in seconds, and hours on
    # some inputs; it gets a budget of its own so that the run stays short.
    args.bsdiff_timeout = int(os.environ.get("COMPARE_BSDIFF_TIMEOUT", "3" if small else "300"))
    args.slow = int(os.environ.get("COMPARE_SLOW", "1" if small else "240"))
    args.bsdiff_max = int(os.environ.get("COMPARE_BSDIFF_MAX_MB", "400")) * MIB
    args.bsdiff_memory = 12 * GIB  # a safety net: bsdiff fails rather than crowd out the machine
    args.data = os.path.abspath(os.path.join(args.data, args.mode))
    if args.out is None:
        args.out = os.path.join(args.root, "docs") if args.mode == "full" else os.path.join(args.data, "report")
    os.makedirs(args.out, exist_ok=True)

    started = time.monotonic()
    if args.results_from:
        return report_again(args)
    log(f"corpus and scratch space: {args.data}")
    corpus, manifest = ensure_corpus(args.data, args.mode, args.cases)

    # The programs are copied once, so that a rebuild during the run changes nothing.
    bindir = os.path.join(args.data, "bin")
    os.makedirs(bindir, exist_ok=True)
    for name in ("morvel", "ostrid"):
        src = getattr(args, name)
        dst = os.path.join(bindir, name)
        shutil.copy2(src, dst)
        setattr(args, name, dst)
    machine = machine_facts(args)

    logdir = os.path.join(args.data, "logs")
    shutil.rmtree(logdir, ignore_errors=True)
    os.makedirs(logdir)
    results = []
    for case in args.cases:
        log(f"case {case}")
        results.append(bench_case(case, corpus, manifest, args, logdir))
    total = time.monotonic() - started
    machine["load_at_end"] = load_average()
    write_report(results, machine, args, total, manifest)
    log(f"logs of the runs: {logdir}")
    failed = [(res["case"], row["tool"]) for res in results for row in res["rows"]
              if row.get("create_s") is not None and not row["same"]]
    ours_failed = [(c, t) for c, t in failed if t.startswith("morvel")] + \
        [(res["case"], row["tool"]) for res in results for row in res["rows"]
         if row["tool"].startswith("morvel") and row.get("create_s") is None]
    if failed:
        log(f"rebuilt file differs from the new file: {failed}")
    if ours_failed:
        log(f"morvel/ostrid did not complete every case: {ours_failed}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
