"""The table as Python code uses it: records as mappings, writing, tags,
seeks, queries through the optimizer, pandas, and lifetimes."""
import datetime
import gc
import threading

import pytest

import orb


def test_records_behave_as_mappings_and_attributes(people):
    path, rows = people
    with orb.open(path) as t:
        assert len(t) == 6 and t.field_names == ["NAME", "AGE", "SALARY", "STATE", "BORN", "MARRIED"]
        r = t[3]
        assert (r.recno, r.deleted) == (3, False)
        assert r["NAME"] == r["name"] == r.name == r.NaMe == r[0] == "Carla"
        assert dict(r) == rows[2] and list(r) == list(rows[2].values()) and r.keys() == list(rows[2])
        assert "age" in r and "nope" not in r and r.get("nope", 1) == 1
        with pytest.raises(orb.FieldError):
            r["nope"]
        with pytest.raises(AttributeError):
            r.nope
        assert "Carla" in repr(r)
        for bad in (0, 7, -1):
            with pytest.raises(IndexError):
                t[bad]
        assert [dict(x) for x in t] == rows
        assert t.get(1) == t[1]


def test_record_factory_lowernames_and_rows(people):
    path, rows = people
    with orb.open(path, record_factory=dict, lowernames=True) as t:
        first = next(iter(t))
        assert first == {k.lower(): v for k, v in rows[0].items()}
        assert list(t.rows())[1] == tuple(rows[1].values())


def test_write_delete_recall_pack(people):
    path, rows = people
    with orb.open(path) as t:
        r = t[2]
        r.update(AGE=26, STATE="NJ")
        assert (r.age, r.state) == (26, "NJ") and t[2].age == 26
        t.delete(1)
        t.delete(4)
        assert t[1].deleted and [x.recno for x in t] == [2, 3, 5, 6]
        assert [x.recno for x in t.records(deleted=True)] == [1, 2, 3, 4, 5, 6]
        t.recall(4)
        assert t.count() == 5
        stages = []
        t.pack(progress=lambda stage, done, total: stages.append((stage, done, total)))
        assert len(t) == 5 and [x.name for x in t] == ["bob", "Carla", "Dan", "Eve", "Ann"]
        assert stages and all(done <= total for _, done, total in stages)
        assert t.seek("NAME", "ANN").recno == 5  # the tags were rebuilt
        assert t.append(["Fay", 60]) == 6 and t[6].age == 60 and t[6].state == ""


def test_tags_seeks_and_queries(people):
    path, _ = people
    with orb.open(path) as t:
        tags = {tag.name: tag for tag in t.tags}
        assert set(tags) == {"NAME", "AGE"} and tags["AGE"].keys == 6 and tags["NAME"].key == "UPPER(NAME)"
        assert t.seek("NAME", "ANN").age == 31
        assert t.seek("NAME", "ANN", last=True).age == 19
        assert t.seek("NAME", "ZED") is None
        assert [r.age for r in t.seek_all("NAME", "ANN")] == [31, 19]
        q = t.query("AGE > 30 .AND. STATE = 'CA'", order="AGE")
        assert [r.name for r in q] == ["Ann", "Carla", "Eve"]
        assert q.count() == 3 and t.count("AGE > 30 .AND. STATE = 'CA'") == 3
        plan = q.explain()
        assert plan["level"] == "partial" and any(term["tag"] == "AGE" for term in plan["terms"])
        assert t.query("AGE > 40").explain()["level"] == "full"
        assert [r.age for r in t.query(order="AGE", scope=(25, 38))] == [25, 31, 38]
        assert [r.name for r in t.query(order="NAME", scope="A")] == ["Ann", "Ann"]
        t.index("YOUNG", "AGE", for_="AGE < 30", unique=False)
        assert [r.age for r in t.query(order="YOUNG")] == [19, 25]
        t.index("ONENAME", "UPPER(NAME)", unique=True)
        assert [r.recno for r in t.query(order="ONENAME")] == [1, 2, 3, 4, 5]
        t.drop_tag("YOUNG")
        assert "YOUNG" not in {tag.name for tag in t.tags}
        assert t.check() == []


def test_to_pandas(people):
    pd = pytest.importorskip("pandas")
    path, rows = people
    with orb.open(path) as t:
        t.delete(2)
        frame = t.to_pandas()
    assert isinstance(frame, pd.DataFrame)
    assert list(frame.columns) == list(rows[0]) and list(frame.index) == [1, 3, 4, 5, 6]
    assert frame.loc[3, "NAME"] == "Carla" and frame["AGE"].sum() == 31 + 44 + 38 + 52 + 19


def test_iterators_keep_their_table_and_fail_after_close(people):
    path, _ = people
    it = iter(orb.open(path))
    gc.collect()
    assert len(list(it)) == 6  # the table lived as long as its iterator
    t = orb.open(path)
    it = iter(t)
    next(it)
    q = t.query("AGE > 1")
    t.close()
    assert t.closed and "closed" in repr(t)
    for call in (lambda: list(it), lambda: list(q), lambda: len(t), lambda: t[1], q.count):
        with pytest.raises(orb.Error, match="closed"):
            call()
    t.close()  # closing twice does nothing


def test_threads_share_a_table(people):
    path, _ = people
    with orb.open(path) as t:
        seen = []

        def reader():
            for _ in range(50):
                seen.append(sum(r.age for r in t))

        threads = [threading.Thread(target=reader) for _ in range(4)]
        for th in threads:
            th.start()
        for i in range(50):
            t.replace(1, AGE=31)
        for th in threads:
            th.join()
        assert set(seen) == {31 + 25 + 44 + 38 + 52 + 19}


def test_progress_callback_errors_surface_and_cannot_reenter(people):
    path, _ = people
    with orb.open(path) as t:
        def boom(stage, done, total):
            raise RuntimeError("stop")

        with pytest.raises(RuntimeError, match="stop"):
            t.reindex(progress=boom)

        def reenter(stage, done, total):
            len(t)

        with pytest.raises(orb.Error, match="callback"):
            t.reindex(progress=reenter)
        assert len(t) == 6


def test_create_variants(tmp_path):
    path = str(tmp_path / "n.dbf")
    with orb.create(path, [("A", "C", 3)], codepage=None) as t:
        t.append(A="é")  # no code page: the text is kept as UTF-8 bytes
    with orb.open(path) as t:
        assert t.codepage == 0 and t[1].a == "é"
    with pytest.raises(orb.Error):
        orb.create(path, [("A", "C", 3)])
    with orb.create(path, [("B", "D")], overwrite=True) as t:
        t.append(B=datetime.datetime(2020, 5, 6, 7, 8))
        assert t[1].b == datetime.date(2020, 5, 6)
