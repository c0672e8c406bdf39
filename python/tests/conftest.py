"""Fixtures of the package's tests.

Tables come from three makers: orb.create itself, the project's own tools
(tblgen and orbtool, found through ORB_TBLGEN / ORB_ORBTOOL, which the
CMake build sets; tests that need them skip without them) and python-dbf,
a general-purpose DBF library used as a black-box peer.
"""
import os
import subprocess
import sys

import pytest

import orb


def _tool(var):
    path = os.environ.get(var)
    if not path or not os.path.exists(path):
        pytest.skip(f"{var} does not name the tool (run the tests through ctest)")
    return path


@pytest.fixture
def tblgen(tmp_path):
    """make(count, *options) runs tblgen in tmp_path and returns the path
    of the table it wrote (TEST.DBF unless /f names another)."""
    exe = _tool("ORB_TBLGEN")

    def make(count, *options, name="TEST"):
        env = dict(os.environ, ORB_TBLGEN_SEED="7")
        subprocess.run([exe, str(count), f"/f{name}", *options], cwd=tmp_path, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        return str(tmp_path / f"{name}.DBF")

    return make


@pytest.fixture
def orbtool(tmp_path):
    """run(*args) runs orbtool in tmp_path and returns its standard output."""
    exe = _tool("ORB_ORBTOOL")

    def run(*args, env=None):
        done = subprocess.run([exe, *args], cwd=tmp_path, env=dict(os.environ, **(env or {})),
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"orbtool {' '.join(args)}: {done.returncode}\n{done.stderr}")
        return done.stdout

    return run


PEOPLE = [("NAME", "C", 20), ("AGE", "N", 3, 0), ("SALARY", "N", 9, 2), ("STATE", "C", 2),
          ("BORN", "D"), ("MARRIED", "L")]


@pytest.fixture
def people(tmp_path):
    """A table of six people, with tags NAME (UPPER(NAME)) and AGE; the
    rows as a list of dicts beside it."""
    import datetime
    import decimal
    rows = [
        dict(NAME="Ann", AGE=31, SALARY=decimal.Decimal("5100.50"), STATE="CA",
             BORN=datetime.date(1993, 5, 1), MARRIED=True),
        dict(NAME="bob", AGE=25, SALARY=decimal.Decimal("3200.00"), STATE="NY",
             BORN=datetime.date(1999, 1, 31), MARRIED=False),
        dict(NAME="Carla", AGE=44, SALARY=decimal.Decimal("7300.25"), STATE="CA",
             BORN=datetime.date(1980, 12, 24), MARRIED=True),
        dict(NAME="Dan", AGE=38, SALARY=decimal.Decimal("4999.99"), STATE="TX",
             BORN=datetime.date(1986, 2, 28), MARRIED=None),
        dict(NAME="Eve", AGE=52, SALARY=decimal.Decimal("8800.00"), STATE="CA",
             BORN=datetime.date(1972, 7, 4), MARRIED=False),
        dict(NAME="Ann", AGE=19, SALARY=decimal.Decimal("1200.10"), STATE="NY",
             BORN=datetime.date(2005, 9, 9), MARRIED=False),
    ]
    with orb.create(str(tmp_path / "people.dbf"), PEOPLE) as t:
        for r in rows:
            t.append(r)
        t.index("NAME", "UPPER(NAME)")
        t.index("AGE", "AGE")
        path = t.path  # new files are named in upper case
    return path, rows


def run_python(code, *args, check=True, timeout=60):
    """Runs code in a new Python process with this one's package on its
    path; returns the CompletedProcess (text output)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", code, *args], env=env, capture_output=True, text=True,
                          timeout=timeout)
    if check and done.returncode != 0:
        raise AssertionError(f"child failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
    return done
