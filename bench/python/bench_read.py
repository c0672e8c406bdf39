#!/usr/bin/env python3
"""Reading a TBLGEN table into Python values: orb against dbfread,
python-dbf and Python's sqlite3 module on the same rows.

Workloads (each timed in every round; rounds alternate the readers):
  scan      every record into Python values: orb's rows() (tuples) against
            sqlite3's fetchall() (tuples) and python-dbf (a tuple per
            record); orb's dict records against dbfread's (dicts)
  seek      SEEKS lookups of a ZIP code: orb's seek on a ZIP tag against
            SELECT ... WHERE ZIP = ? LIMIT 1 with an index on ZIP
  query     STATE = 'CA' .AND. AGE > 60 through the optimizer (tags on STATE
            and AGE) against the same WHERE with indexes on STATE and AGE

Every peer runs at its defaults. The figures are medians of the rounds;
each goal is printed with MET or NOT MET.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/bench_read.py \\
        --tblgen build/tblgen/tblgen [--rows 1000000] [--rounds 5] [--dir DIR]
"""
import argparse
import os
import random
import sqlite3
import statistics
import subprocess
import sys
import time

import orb

SEEKS = 10000
QUERY = "STATE = 'CA' .AND. AGE > 60"
SQL_QUERY = "SELECT * FROM people WHERE STATE = 'CA' AND AGE > 60"


def prepare(args):
    os.makedirs(args.dir, exist_ok=True)
    dbf_path = os.path.join(args.dir, f"BENCH{args.rows}.DBF")
    db_path = os.path.join(args.dir, f"bench{args.rows}.sqlite")
    if not os.path.exists(dbf_path):
        print(f"making {dbf_path} with tblgen ...", flush=True)
        subprocess.run([args.tblgen, str(args.rows), f"/fBENCH{args.rows}"], cwd=args.dir, check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, ORB_TBLGEN_SEED="11"))
        with orb.open(dbf_path) as t:
            t.index("ZIP", "ZIP")
            t.index("STATE", "STATE")
            t.index("AGE", "AGE")
        if os.path.exists(db_path):
            os.remove(db_path)
    if not os.path.exists(db_path):
        print(f"making {db_path} from the same rows ...", flush=True)
        conn = sqlite3.connect(db_path)
        with orb.open(dbf_path) as t:
            cols = ", ".join(f"{f.name} {sql_type(f)}" for f in t.fields)
            conn.execute(f"CREATE TABLE people ({cols})")
            marks = ", ".join("?" * len(t.fields))
            conn.executemany(f"INSERT INTO people VALUES ({marks})",
                             (tuple(sql_value(v) for v in row) for row in t.rows()))
        conn.execute("CREATE INDEX people_zip ON people(ZIP)")
        conn.execute("CREATE INDEX people_state ON people(STATE)")
        conn.execute("CREATE INDEX people_age ON people(AGE)")
        conn.commit()
        conn.close()
    return dbf_path, db_path


def sql_type(f):
    return {"C": "TEXT", "D": "TEXT", "L": "INTEGER", "N": "INTEGER" if f.decimals == 0 else "REAL"}.get(
        f.type, "TEXT")


def sql_value(v):
    if hasattr(v, "isoformat"):
        return v.isoformat()
    if isinstance(v, bool):
        return int(v)
    return v


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--rows", type=int, default=1000000)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--tblgen", default=os.path.join(root, "build", "tblgen", "tblgen"))
    p.add_argument("--dir", default=os.path.join(root, "build", "bench-python"))
    p.add_argument("--no-python-dbf", action="store_true", help="leave python-dbf out (it is slow)")
    args = p.parse_args()
    dbf_path, db_path = prepare(args)

    import dbfread
    dbf = None
    if not args.no_python_dbf:
        import dbf

    with orb.open(dbf_path) as t:
        zips = [r[5] for r in t.rows()]
    rnd = random.Random(5)
    keys = [rnd.choice(zips) for _ in range(SEEKS)]
    del zips

    def orb_rows():
        with orb.open(dbf_path) as t:
            return len(list(t.rows()))

    def orb_dicts():
        with orb.open(dbf_path, record_factory=dict) as t:
            return len(list(t))

    def orb_records():
        with orb.open(dbf_path) as t:
            return len(list(t))

    def dbfread_dicts():
        return len(list(dbfread.DBF(dbf_path)))

    def python_dbf_rows():
        table = dbf.Table(dbf_path)
        with table.open(dbf.READ_ONLY):
            return len([tuple(r) for r in table])

    def sqlite_rows():
        conn = sqlite3.connect(db_path)
        try:
            return len(conn.execute("SELECT * FROM people").fetchall())
        finally:
            conn.close()

    def orb_seek():
        with orb.open(dbf_path) as t:
            return sum(1 for k in keys if t.seek("ZIP", k) is not None)

    def sqlite_seek():
        conn = sqlite3.connect(db_path)
        try:
            cur = conn.cursor()
            return sum(1 for k in keys
                       if cur.execute("SELECT * FROM people WHERE ZIP = ? LIMIT 1", (k,)).fetchone())
        finally:
            conn.close()

    def orb_query():
        with orb.open(dbf_path) as t:
            return len(list(t.query(QUERY).rows()))

    def sqlite_query():
        conn = sqlite3.connect(db_path)
        try:
            return len(conn.execute(SQL_QUERY).fetchall())
        finally:
            conn.close()

    work = [("orb rows()", orb_rows), ("sqlite3 fetchall()", sqlite_rows), ("orb dict records", orb_dicts),
            ("dbfread records", dbfread_dicts), ("orb Record objects", orb_records),
            ("orb seek", orb_seek), ("sqlite3 seek", sqlite_seek),
            ("orb query", orb_query), ("sqlite3 query", sqlite_query)]
    if dbf is not None:
        work.append(("python-dbf tuples", python_dbf_rows))
    times = {name: [] for name, _ in work}
    counts = {}
    for r in range(args.rounds):
        order = work if r % 2 == 0 else list(reversed(work))
        for name, fn in order:
            seconds, n = timed(fn)
            times[name].append(seconds)
            counts[name] = n
        print(f"round {r + 1}/{args.rounds} done", flush=True)

    med = {name: statistics.median(v) for name, v in times.items()}
    print(f"\n{args.rows} records of {os.path.basename(dbf_path)}, medians of {args.rounds} alternating rounds")
    for name, _ in work:
        print(f"  {name:22s} {med[name]:9.3f} s   ({counts[name]} rows)")
    assert counts["orb rows()"] == counts["sqlite3 fetchall()"] == counts["dbfread records"]
    assert counts["orb seek"] == counts["sqlite3 seek"] and counts["orb query"] == counts["sqlite3 query"]

    def goal(text, ok, figure):
        print(f"  {'MET    ' if ok else 'NOT MET'}  {text}: {figure}")

    print("\ngoals")
    ratio = med["dbfread records"] / med["orb dict records"]
    goal("scan at least 10x faster than dbfread (dict records)", ratio >= 10, f"{ratio:.1f}x")
    if dbf is not None:
        ratio = med["python-dbf tuples"] / med["orb rows()"]
        print(f"           scan against python-dbf (tuples): {ratio:.1f}x")
    ratio = med["sqlite3 fetchall()"] / med["orb rows()"]
    goal("scan no slower than sqlite3 (tuples)", ratio >= 1, f"{ratio:.2f}x sqlite3's speed")
    ratio = med["sqlite3 seek"] / med["orb seek"]
    goal(f"{SEEKS} seeks no slower than sqlite3 with an index", ratio >= 1, f"{ratio:.2f}x sqlite3's speed")
    ratio = med["sqlite3 query"] / med["orb query"]
    goal("optimized query no slower than sqlite3 with indexes", ratio >= 1, f"{ratio:.2f}x sqlite3's speed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
