"""Every exception class of the package, where it comes from and what it
carries, and a table of bad inputs."""
import datetime
import decimal
import os

import pytest

import orb
from conftest import run_python


def test_the_hierarchy():
    for cls in (orb.LockError, orb.CorruptionError, orb.ReadOnlyError, orb.NotFoundError, orb.FieldError,
                orb.ExpressionError, orb.DataError):
        assert issubclass(cls, orb.Error) and cls.__module__ == "orb"
    assert issubclass(orb.NotFoundError, FileNotFoundError)
    assert issubclass(orb.FieldError, KeyError)
    assert issubclass(orb.ExpressionError, ValueError) and issubclass(orb.DataError, ValueError)


def test_not_found_carries_the_path(tmp_path):
    missing = str(tmp_path / "nothere.dbf")
    with pytest.raises(orb.NotFoundError) as e:
        orb.open(missing)
    assert e.value.code == "not found" and e.value.path == missing and "nothere" in str(e.value)
    with pytest.raises(FileNotFoundError):
        orb.open(missing)


def test_missing_memo_file(tmp_path):
    path = str(tmp_path / "m.dbf")
    with orb.create(path, [("N", "M")], memo="dbt") as t:
        t.append(N="x")
    memo, = [p for p in tmp_path.iterdir() if p.suffix.lower() == ".dbt"]
    memo.unlink()
    with pytest.raises(orb.NotFoundError):
        orb.open(path)


def test_read_only(people):
    path, _ = people
    with orb.open(path, readonly=True) as t:
        assert t[1].name == "Ann"
        for write in (lambda: t.append(NAME="x"), lambda: t.replace(1, AGE=1), lambda: t.delete(1)):
            with pytest.raises(orb.ReadOnlyError) as e:
                write()
            assert e.value.code == "read-only"


@pytest.mark.parametrize("damage", ["header", "number", "date"])
def test_damaged_files(people, damage):
    path, _ = people
    data = bytearray(open(path, "rb").read())
    header_len = int.from_bytes(data[8:10], "little")
    if damage == "header":
        data[8:10] = (7).to_bytes(2, "little")  # a header length shorter than the header
    elif damage == "number":
        data[header_len + 1 + 20: header_len + 1 + 23] = b"x?!"  # AGE of record 1
    else:
        data[header_len + 1 + 20 + 3 + 9 + 2: header_len + 1 + 20 + 3 + 9 + 2 + 8] = b"2024AB01"  # BORN
    open(path, "wb").write(bytes(data))
    with pytest.raises(orb.CorruptionError) as e:
        with orb.open(path) as t:
            list(t)
    if damage != "header":
        assert e.value.recno == 1 and "record 1" in str(e.value)


def test_lock_error_from_another_process(people):
    path, _ = people
    child = ("import sys, orb\n"
             "try:\n    orb.open(sys.argv[1])\n"
             "except orb.LockError as e:\n    print(type(e).__name__, e.code, e.path == sys.argv[1])\n")
    with orb.open(path):  # exclusive: another process may not open it
        out = run_python(child, path)
    assert out.stdout.split() == ["LockError", "locked", "True"]


def test_closed_table_is_an_error(people):
    path, _ = people
    t = orb.open(path)
    t.close()
    with pytest.raises(orb.Error) as e:
        t.append(NAME="x")
    assert type(e.value) is orb.Error and e.value.code == "closed"


BAD_INPUTS = [
    # (what is done to the people table, the class raised)
    ("unknown field", lambda t: t.append(NOPE=1), orb.FieldError),
    ("unknown field in replace", lambda t: t.replace(1, nope=1), orb.FieldError),
    ("text too wide", lambda t: t.append(NAME="x" * 21), ValueError),
    ("state too wide", lambda t: t.replace(1, STATE="CAL"), orb.DataError),
    ("number too wide", lambda t: t.append(AGE=12345), orb.DataError),
    ("number too large", lambda t: t.append(AGE=10 ** 30), ValueError),
    ("not finite", lambda t: t.append(SALARY=float("nan")), ValueError),
    ("text into a number", lambda t: t.append(AGE="thirty"), orb.DataError),
    ("number into a date", lambda t: t.append(BORN=20200101), orb.DataError),
    ("date into a logical", lambda t: t.append(MARRIED=datetime.date.today()), orb.DataError),
    ("an object", lambda t: t.append(NAME=object()), TypeError),
    ("record 0", lambda t: t.replace(0, AGE=1), IndexError),
    ("record past the end", lambda t: t.delete(7), IndexError),
    ("record number as text", lambda t: t["1"], TypeError),
    ("bad condition", lambda t: t.count("AGE >"), orb.ExpressionError),
    ("unknown name in condition", lambda t: t.count("NOSUCH > 1"), orb.ExpressionError),
    ("condition not logical", lambda t: list(t.query("AGE + 1")), orb.ExpressionError),
    ("bad key", lambda t: t.index("BAD", "AGE +"), orb.ExpressionError),
    ("no such tag to seek", lambda t: t.seek("NOPE", "x"), orb.NotFoundError),
    ("no such order", lambda t: t.query(order="NOPE"), orb.NotFoundError),
    ("no such tag to drop", lambda t: t.drop_tag("NOPE"), orb.NotFoundError),
    ("scope without order", lambda t: t.query(scope=(1, 2)), ValueError),
    ("bad scope", lambda t: t.query(order="AGE", scope=(1, 2, 3)), ValueError),
    ("decimal too precise", lambda t: t.append(SALARY=decimal.Decimal("1e40")), orb.DataError),
]


@pytest.mark.parametrize("what,call,exc", BAD_INPUTS, ids=[b[0] for b in BAD_INPUTS])
def test_bad_inputs(people, what, call, exc):
    path, rows = people
    with orb.open(path) as t:
        with pytest.raises(exc):
            call(t)
        # Nothing was changed by the refused call.
        assert len(t) == 6 and [dict(r) for r in t] == rows


BAD_CREATES = [
    ([("1BAD", "C", 5)], orb.DataError),
    ([("A", "C", 5), ("a", "C", 5)], orb.DataError),
    ([("A", "X", 5)], orb.DataError),
    ([("A", "C", 0)], orb.DataError),
    ([("A", "N", 30, 0)], orb.DataError),
    ([("A",)], ValueError),
    (["A"], ValueError),
    ([("A", "CC", 3)], ValueError),
]


@pytest.mark.parametrize("fields,exc", BAD_CREATES)
def test_bad_definitions(tmp_path, fields, exc):
    with pytest.raises(exc):
        orb.create(str(tmp_path / "bad.dbf"), fields)
    assert not os.path.exists(tmp_path / "bad.dbf")


def test_bad_open_arguments(tmp_path, people):
    path, _ = people
    with pytest.raises(ValueError):
        orb.create(str(tmp_path / "x.dbf"), [("A", "C", 1)], memo="zip")
    with pytest.raises(orb.DataError):
        orb.open(path, codepage=12345)
    with pytest.raises(LookupError):
        orb.open(path, errors="nosuchhandler")
