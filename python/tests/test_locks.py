"""Two Python processes sharing one table: record and file locks exclude
each other, and shared appends from both land whole."""
import os
import subprocess
import sys

import pytest

import orb
from conftest import run_python

HOLDER = """
import sys, orb
t = orb.open(sys.argv[1], shared=True)
with t.lock(int(sys.argv[2]) if sys.argv[2] != "file" else None):
    print("locked", flush=True)
    sys.stdin.readline()
t.close()
print("released", flush=True)
"""

APPENDER = """
import sys, orb
with orb.open(sys.argv[1], shared=True) as t:
    for i in range(int(sys.argv[3])):
        t.append(NAME=f"{sys.argv[2]}{i}", AGE=i % 100)
"""


def _holder(path, what):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    p = subprocess.Popen([sys.executable, "-c", HOLDER, path, what], env=env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline().strip() == "locked"
    return p


def _release(p):
    p.stdin.write("\n")
    p.stdin.flush()
    assert p.stdout.readline().strip() == "released"
    assert p.wait(timeout=30) == 0


def test_record_lock_held_by_another_process(people):
    path, _ = people
    holder = _holder(path, "2")
    try:
        with orb.open(path, shared=True) as t:
            with pytest.raises(orb.LockError) as e:
                with t.lock(2):
                    pass
            assert e.value.code == "locked"
            with pytest.raises(orb.LockError):
                t.replace(2, AGE=99)
            t.replace(1, AGE=32)  # another record is free
            with pytest.raises(orb.LockError):
                with t.lock(2, timeout=0.3):  # waits, then gives up
                    pass
            assert t[2].age == 25  # nothing changed
            _release(holder)
            with t.lock(2):
                t.replace(2, AGE=99)
            assert t[2].age == 99 and t[1].age == 32
    finally:
        if holder.poll() is None:
            holder.kill()


def test_file_lock_and_exclusive_open_exclude_others(people):
    path, _ = people
    holder = _holder(path, "file")
    try:
        with orb.open(path, shared=True) as t:
            with pytest.raises(orb.LockError):
                t.replace(3, AGE=1)
            with pytest.raises(orb.LockError):
                with t.lock():
                    pass
        with pytest.raises(orb.LockError):
            orb.open(path)  # exclusive while another process has it open
        _release(holder)
    finally:
        if holder.poll() is None:
            holder.kill()


def test_two_processes_append_to_one_shared_table(people):
    path, _ = people
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    procs = [subprocess.Popen([sys.executable, "-c", APPENDER, path, who, "150"], env=env)
             for who in ("a", "b")]
    assert [p.wait(timeout=120) for p in procs] == [0, 0]
    with orb.open(path) as t:
        names = [r.name for r in t]
        assert len(t) == 6 + 300 and len(set(names[6:])) == 300
        assert {n[0] for n in names[6:]} == {"a", "b"}
        assert t.check() == []
        assert t.count("AGE < 100") == 306


def test_a_child_sees_what_the_parent_wrote(people):
    path, _ = people
    with orb.open(path, shared=True) as t:
        t.replace(1, NAME="Anna")
        t.commit()
        out = run_python("import sys, orb\nwith orb.open(sys.argv[1], shared=True) as t: print(t[1].name)", path)
        assert out.stdout.strip() == "Anna"
