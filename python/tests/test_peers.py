"""python-dbf and dbfread, two general-purpose DBF libraries, read what the
package writes, and the package reads what python-dbf writes and what
tblgen writes as dbfread reads it; orbtool and the package work on one
table in turn."""
import datetime
import decimal
import json

import pytest

import orb

dbf = pytest.importorskip("dbf")
dbfread = pytest.importorskip("dbfread")

D = decimal.Decimal

FIELDS = [("NAME", "C", 15), ("QTY", "N", 5, 0), ("PRICE", "N", 9, 2), ("DAY", "D"), ("OK", "L"),
          ("NOTES", "M")]
ROWS = [
    dict(NAME="Zoë", QTY=3, PRICE=D("19.99"), DAY=datetime.date(2020, 1, 2), OK=True, NOTES="first memo"),
    dict(NAME="plain", QTY=-40, PRICE=D("0.50"), DAY=datetime.date(1999, 12, 31), OK=False,
         NOTES="a longer memo " * 80),
    dict(NAME="blank", QTY=None, PRICE=None, DAY=None, OK=None, NOTES=""),
]


def _normal(row):
    # dbfread gives N with decimals as float and an empty memo as None.
    return {k: float(v) if isinstance(v, D) else "" if v is None and k == "NOTES" else v
            for k, v in row.items()}


@pytest.mark.parametrize("memo", ["dbt", "fpt"])
def test_dbfread_reads_what_orb_wrote(tmp_path, memo):
    with orb.create(str(tmp_path / "w.dbf"), FIELDS, memo=memo, codepage=1252) as t:
        for r in ROWS:
            t.append(r)
        t.delete(2)
        path = t.path
    got = list(dbfread.DBF(path, encoding="cp1252", char_decode_errors="strict"))
    assert [_normal(r) for r in got] == [_normal(r) for r in (ROWS[0], ROWS[2])]
    deleted = list(dbfread.DBF(path, encoding="cp1252").deleted)
    assert [r["NAME"] for r in deleted] == ["plain"]


@pytest.mark.parametrize("memo,kind", [("dbt", "db3"), ("fpt", "fp")])
def test_python_dbf_reads_what_orb_wrote(tmp_path, memo, kind):
    with orb.create(str(tmp_path / "w.dbf"), FIELDS, memo=memo, codepage=1252) as t:
        for r in ROWS:
            t.append(r)
        path = t.path
    table = dbf.Table(path, codepage="cp1252")
    with table.open(dbf.READ_ONLY):
        got = [(r.name.rstrip(), r.qty, r.price, r.day, r.ok, r.notes) for r in table]
    first = got[0]
    assert first[0] == "Zoë" and first[1] == 3 and float(first[2]) == 19.99
    assert first[3] == datetime.date(2020, 1, 2) and first[4] is True and first[5] == "first memo"
    assert got[1][5] == ROWS[1]["NOTES"] and got[1][1] == -40


@pytest.mark.parametrize("kind", ["db3", "fp"])
def test_orb_reads_and_writes_what_python_dbf_wrote(tmp_path, kind):
    path = str(tmp_path / "p.dbf")
    layout = "NAME C(15); QTY N(5,0); PRICE N(9,2); DAY D; OK L; NOTES M"
    table = dbf.Table(path, layout, dbf_type=kind, codepage="cp1252")
    table.open(dbf.READ_WRITE)  # (its with-block leaves a stale record count in FoxPro tables)
    table.append(("Zoë", 3, 19.99, datetime.date(2020, 1, 2), True, "memo one"))
    table.append(("second", 7, 1.5, None, False, "x" * 900))
    table.close()
    with orb.open(path) as t:
        version = t.version
        recs = [dict(r) for r in t]
        assert recs[0] == dict(NAME="Zoë", QTY=3, PRICE=D("19.99"), DAY=datetime.date(2020, 1, 2), OK=True,
                               NOTES="memo one")
        assert recs[1]["DAY"] is None and recs[1]["NOTES"] == "x" * 900
        t.replace(2, NOTES="changed by orb", QTY=8)
        t.append(NAME="third", QTY=9, NOTES="new")
    with orb.open(path) as t:
        assert t.version == version  # the other tool's version byte is kept
    table = dbf.Table(path)
    with table.open(dbf.READ_ONLY):
        assert [(r.name.rstrip(), r.qty, r.notes) for r in table] == \
            [("Zoë", 3, "memo one"), ("second", 8, "changed by orb"), ("third", 9, "new")]


def test_tblgen_table_reads_as_dbfread_reads_it(tblgen):
    path = tblgen(300, "/mD", name="PEER")
    theirs = list(dbfread.DBF(path, encoding="cp1252"))
    with orb.open(path, decimal=False, record_factory=dict) as t:
        ours = list(t)
    assert ours == [dict(r) for r in theirs]


def test_orbtool_and_orb_share_tables(orbtool, tmp_path):
    orbtool("create", "staff", "--codepage", "1252", "NAME:C:20", "AGE:N:3", "BORN:D", "NOTES:M")
    orbtool("append", "staff", "NAME='Zoë'", "AGE=40", "BORN=CTOD('03/04/1985')", "NOTES='from orbtool'")
    orbtool("append", "staff", "--count", "2", "NAME='Guest ' + STR(RECNO(), 1)", "AGE=RECNO()")
    orbtool("index", "staff", "--tag", "AGE", "--on", "AGE")
    path = str(next(p for p in tmp_path.iterdir() if p.suffix.lower() == ".dbf"))
    with orb.open(path) as t:
        assert [(r.name, r.age) for r in t] == [("Zoë", 40), ("Guest 2", 2), ("Guest 3", 3)]
        assert t[1].notes == "from orbtool" and t[1].born == datetime.date(1985, 3, 4)
        assert [tag.name for tag in t.tags] == ["AGE"] and t.seek("AGE", 3).recno == 3
        t.replace(2, AGE=7, NOTES="from orb")
        t.append(NAME="Yves", AGE=1)
    lines = [json.loads(x) for x in orbtool("dump", "staff", "--order", "AGE").splitlines()]
    assert [(x["NAME"], x["AGE"]) for x in lines] == [("Yves", 1), ("Guest 3", 3), ("Guest 2", 7), ("Zoë", 40)]
    assert "from orb" in [x["NOTES"] for x in lines]
    orbtool("check", "staff")


def test_visual_foxpro_table_both_ways(tmp_path):
    path = str(tmp_path / "v.dbf")
    table = dbf.Table(path, "NAME C(10); QTY I; PRICE Y; AT T; RATE B; NOTES M; DAY D; OK L",
                      dbf_type="vfp", codepage="cp1252")
    table.open(dbf.READ_WRITE)
    table.append(("Zoë", 42, D("12.3400"), datetime.datetime(2021, 5, 6, 7, 8, 9), 2.5, "memo vfp",
                  datetime.date(2020, 1, 2), True))
    table.close()
    with orb.open(path) as t:
        assert t.version == 0x30
        assert dict(t[1]) == dict(NAME="Zoë", QTY=42, PRICE=D("12.3400"), AT=datetime.datetime(2021, 5, 6, 7, 8, 9),
                                  RATE=2.5, NOTES="memo vfp", DAY=datetime.date(2020, 1, 2), OK=True)
        t.replace(1, NAME="changed", QTY=43, NOTES="new memo", OK=False)
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    got = [(r.name.rstrip(), r.qty, r.notes, r.ok, r.price) for r in table]
    table.close()
    assert got == [("changed", 43, "new memo", False, D("12.3400"))]
