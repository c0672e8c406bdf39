"""Every field type and memo format written and read back through the
package, blanks included, and the values as Python types."""
import datetime
import decimal

import pytest

import orb

D = decimal.Decimal

ALL_TYPES = [("NAME", "C", 12), ("COUNT", "N", 6, 0), ("PRICE", "N", 10, 3), ("RATIO", "F", 12, 4),
             ("DAY", "D"), ("OK", "L"), ("NOTES", "M")]

SAMPLES = [
    dict(NAME="Zoë Ærø", COUNT=-12345, PRICE=D("123456.789"), RATIO=0.5, DAY=datetime.date(2024, 2, 29),
         OK=True, NOTES="line one\r\nline two"),
    dict(NAME="x", COUNT=0, PRICE=D("-0.001"), RATIO=-1234.5678, DAY=datetime.date(1900, 1, 1), OK=False,
         NOTES="€ and ß " * 200),
    dict(NAME="", COUNT=None, PRICE=None, RATIO=None, DAY=None, OK=None, NOTES=""),
]


@pytest.mark.parametrize("memo", ["dbt", "fpt", "obt"])
def test_every_type_round_trips_with_each_memo_format(tmp_path, memo):
    path = str(tmp_path / "t.dbf")
    with orb.create(path, ALL_TYPES, memo=memo, codepage=1252) as t:
        assert [t.append(s) for s in SAMPLES] == [1, 2, 3]
    with orb.open(path) as t:
        assert t.encoding == "cp1252"
        got = [dict(r) for r in t]
    assert got == SAMPLES
    assert type(got[0]["COUNT"]) is int and type(got[0]["PRICE"]) is D and type(got[0]["RATIO"]) is float


def test_floats_by_option_and_trailing_blanks(tmp_path):
    path = str(tmp_path / "t.dbf")
    with orb.create(path, [("C", "C", 6), ("N", "N", 8, 2)]) as t:
        t.append(C="ab  ", N=D("12.50"))
    with orb.open(path, decimal=False) as t:
        r = t[1]
        assert r.c == "ab" and r.n == 12.5 and type(r.n) is float


def test_replace_blanks_with_none_and_memo_grows_and_shrinks(tmp_path):
    path = str(tmp_path / "t.dbf")
    with orb.create(path, ALL_TYPES, memo="fpt") as t:
        t.append(SAMPLES[0])
        t.replace(1, NOTES="y" * 5000, COUNT=None, DAY=None)
        assert t[1].notes == "y" * 5000 and t[1].count is None and t[1].day is None
        t.replace(1, NOTES="short")
        assert t[1].notes == "short"


def test_obt_memos_keep_their_types(tmp_path):
    path = str(tmp_path / "typed.dbf")
    values = [
        "text",
        42,
        3.25,
        datetime.date(2001, 9, 11),
        True,
        [1, "two", [3.5, False, datetime.date(1999, 12, 31)], []],
    ]
    with orb.create(path, [("V", "M")], memo="obt") as t:
        for v in values:
            t.append(V=v)
    with orb.open(path) as t:
        assert [r.v for r in t] == values


@pytest.mark.parametrize("memo", ["dbt", "fpt"])
def test_text_memo_formats_refuse_other_types(tmp_path, memo):
    with orb.create(str(tmp_path / "t.dbf"), [("V", "M")], memo=memo) as t:
        with pytest.raises(orb.DataError):
            t.append(V=[1, 2])


def test_code_pages_decode_text(tmp_path):
    for cp, text in [(437, "Grüße ½"), (850, "Ñandú"), (1251, "Привет"), (1250, "Łódź")]:
        path = str(tmp_path / f"cp{cp}.dbf")
        with orb.create(path, [("T", "C", 10)], codepage=cp) as t:
            t.append(T=text)
        with orb.open(path) as t:
            assert (t.codepage, t[1].t) == (cp, text)


def test_tblgen_tables_of_every_memo_format(tblgen):
    # The generator's own layout: SALARY with two decimals, NOTES as memo.
    for opt in ["/mD", "/mF", "/mS", "/mF:16", "/mS:1024", ""]:
        name = "M" + opt.strip("/").replace(":", "")
        path = tblgen(5, opt, name=name) if opt else tblgen(5, name=name)
        with orb.open(path) as t:
            recs = list(t)
            assert len(recs) == 5
            assert recs[2].notes == "This is a test for record 3"
            assert isinstance(recs[0].hiredate, datetime.date) and isinstance(recs[0].salary, int)
            assert isinstance(recs[0].married, bool) and isinstance(recs[0].age, int)


def test_enciphered_tblgen_table_reads_with_its_password(tblgen):
    path = tblgen(3, "/eSECRET", "/d2", name="ENC")
    with orb.open(path, password="SECRET") as t:
        assert isinstance(t[1].salary, D)
        assert [r.notes for r in t] == [f"This is a test for record {i}" for i in (1, 2, 3)]
        t.replace(2, NOTES="changed")
    with orb.open(path, password="SECRET") as t:
        assert t[2].notes == "changed"
    assert b"changed" not in open(path, "rb").read()  # stored enciphered
