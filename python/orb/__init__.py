"""ORB for Python: DBF tables with compound indexes, memo files, shared
locking between processes and a query optimizer.

    import orb
    with orb.create("people.dbf", [("NAME", "C", 20), ("AGE", "N", 3, 0),
                                   ("BORN", "D"), ("NOTES", "M")]) as t:
        t.append(NAME="Ann", AGE=31, NOTES="first")
        t.index("AGE", "AGE")
    with orb.open("people.dbf") as t:
        for r in t.query("AGE > 30", order="AGE"):
            print(r.recno, r.name, r["AGE"], dict(r))

Values come as Python types:

    C  str, trailing blanks stripped ("" when blank)
    N  int without decimals; with decimals decimal.Decimal (float when the
       table was opened with decimal=False)
    F  float;  I  int;  B  float;  Y  decimal.Decimal (4 decimals)
    D  datetime.date;  T  datetime.datetime (naive)
    L  bool
    M  str, or bytes for a binary memo; a typed memo keeps its type (numbers,
       dates, logicals, arrays as lists)

Blanks: a field left blank (spaces in the file) reads as None for N, F, D,
T and L (a logical of "?" too); C reads "" and an empty memo "". Writing
None blanks a field.

Record numbers are 1-based: ``t[1]`` is the first record, ``t[0]`` raises
IndexError; ``len(t)`` is the record count of the table, deleted records
included, while iteration skips deleted records unless asked for them.

``with orb.open(...) as t:`` closes the table at the end of the block (it
does not commit and stay open as sqlite3's ``with conn:`` does). Iterators
and queries keep their table alive; after ``t.close()`` they raise
orb.Error.
"""
from __future__ import annotations

import atexit as _atexit
import codecs as _codecs
import itertools as _itertools
import contextlib as _contextlib
import os as _os
import weakref as _weakref
from collections import namedtuple as _namedtuple

from . import _orb
from ._orb import (  # noqa: F401  (re-exported)
    CorruptionError,
    DataError,
    Error,
    ExpressionError,
    FieldError,
    LockError,
    NotFoundError,
    ReadOnlyError,
)

__all__ = [
    "open", "create", "Table", "Record", "Query", "Field", "Tag",
    "Error", "LockError", "CorruptionError", "ReadOnlyError", "NotFoundError",
    "FieldError", "ExpressionError", "DataError",
]

__version__ = _orb.__version__

Field = _namedtuple("Field", "name type length decimals")
Field.__doc__ = "A field of the table: name, type letter, length and decimals."

Tag = _namedtuple("Tag", "name key for_ unique keys file")
Tag.__doc__ = ("An index tag: its name, key expression, FOR condition (or None), "
               "whether it is unique, its key count and its index file.")

_BATCH = 4096  # records fetched per call into the engine

# Tables still open at exit are closed then, so their last writes reach the
# files whatever order the interpreter frees objects in.
_open_tables = _weakref.WeakSet()


@_atexit.register
def _close_all():
    for t in list(_open_tables):
        with _contextlib.suppress(Exception):
            t.close()


_MEMO_KINDS = {None: "", "": "", "dbt": "dbt", "fpt": "fpt", "obt": "obt"}


def open(path, *, shared=False, readonly=False, codepage=None, password=None,
         decimal=True, record_factory=None, lowernames=False, errors="strict"):
    """Opens the table at ``path`` (``.dbf`` is added when it has no extension).

    shared:    open for sharing with other processes (records are locked
               around writes); otherwise exclusively.
    readonly:  refuse every write (orb.ReadOnlyError).
    codepage:  the code page of the table's text (437, 850, 852, 1250,
               1251, 1252, ...); None takes the one the header declares.
    password:  the password of an enciphered table.
    decimal:   numbers with decimals as decimal.Decimal (True) or float.
    record_factory: None gives orb.Record; dict (or any callable taking
               (name, value) pairs) builds each record from its pairs.
    lowernames: field names in lower case in records.
    errors:    how text that the code page cannot decode is handled
               ("strict", "replace", "surrogateescape", ...).

    Raises orb.NotFoundError when the file (or its memo file) is missing.
    """
    raw = _orb.open_table(_os.fspath(path), shared=bool(shared), readonly=bool(readonly),
                          codepage=codepage, password=password)
    return Table(raw, decimal=decimal, record_factory=record_factory,
                 lowernames=lowernames, errors=errors)


def create(path, fields, *, memo="dbt", codepage=1252, password=None, overwrite=False,
           block_size=0, decimal=True, record_factory=None, lowernames=False, errors="strict"):
    """Creates a table and returns it open exclusively.

    fields:  a list of (name, type) , (name, type, length) or
             (name, type, length, decimals); D, L and M need no length.
    memo:    the memo file made when the table has memo fields: "dbt"
             (dBase III), "fpt" (FoxPro) or "obt" (typed memos).
    codepage: the code page the header declares (None: none, text kept as
             UTF-8 bytes).
    overwrite: replace an existing table; otherwise orb.Error when one exists.
    """
    if memo not in _MEMO_KINDS:
        raise ValueError(f"memo must be 'dbt', 'fpt', 'obt' or None, not {memo!r}")
    definitions = []
    for f in fields:
        if isinstance(f, str) or not 2 <= len(f) <= 4:
            raise ValueError(f"a field is (name, type[, length[, decimals]]), not {f!r}")
        name, ftype = f[0], f[1]
        length = int(f[2]) if len(f) > 2 and f[2] is not None else 0
        dec = int(f[3]) if len(f) > 3 and f[3] is not None else 0
        definitions.append((str(name), str(ftype), length, dec))
    raw = _orb.create_table(_os.fspath(path), definitions, memo=_MEMO_KINDS[memo],
                            codepage=codepage, password=password,
                            overwrite=bool(overwrite), block_size=int(block_size))
    return Table(raw, decimal=decimal, record_factory=record_factory,
                 lowernames=lowernames, errors=errors)


class Record(_orb.RecordBase):
    """One record as read: a mapping of field names to values that also
    answers by position and by attribute (``r["NAME"]``, ``r[0]``,
    ``r.name``; names are case-insensitive). Iteration gives the values, as
    sqlite3.Row does; ``dict(r)`` gives names and values.

    ``r.recno`` is its record number, ``r.deleted`` its deletion mark.
    ``r.update(NAME=...)`` writes fields through the table and changes this
    copy too. A record is a copy: it does not follow later changes.
    """

    __slots__ = ()  # _table, recno, deleted and _values are RecordBase's

    def __init__(self, table, recno, deleted, values):
        self._table = table
        self.recno = recno
        self.deleted = deleted
        self._values = values

    def _index(self, key):
        if isinstance(key, str):
            i = self._table._positions.get(key.upper())
            if i is None:
                raise FieldError(f"no field {key!r}")
            return i
        return key

    def __getitem__(self, key):
        if isinstance(key, str):
            return self._values[self._index(key)]
        return self._values[key]

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        i = self._table._positions.get(name.upper())
        if i is None:
            raise AttributeError(f"record has no field {name!r}")
        return self._values[i]

    def __len__(self):
        return len(self._values)

    def __iter__(self):
        return iter(self._values)

    def __contains__(self, name):
        return isinstance(name, str) and name.upper() in self._table._positions

    def __eq__(self, other):
        if isinstance(other, Record):
            return self.keys() == other.keys() and self._values == other._values
        return NotImplemented

    __hash__ = None

    def keys(self):
        return list(self._table._names)

    def values(self):
        return list(self._values)

    def items(self):
        return list(zip(self._table._names, self._values))

    def get(self, name, default=None):
        i = self._table._positions.get(name.upper())
        return default if i is None else self._values[i]

    def update(self, values=None, **fields):
        """Writes the fields given to this record in the table (the table
        locks the record around the write when shared)."""
        self._table.replace(self.recno, values, **fields)
        self.deleted, self._values = self._table._raw.read(self.recno)

    def __repr__(self):
        inner = ", ".join(f"{n}={v!r}" for n, v in zip(self._table._names, self._values))
        mark = " deleted" if self.deleted else ""
        return f"<orb.Record {self.recno}{mark}: {inner}>"


class Query:
    """The records that a FOR condition selects, found through the
    optimizer and the table's tags, in natural order or a tag's order
    (optionally within a scope of that tag's keys). Iterable more than once;
    ``explain()`` tells how the condition was resolved; ``count()`` counts."""

    def __init__(self, table, expr, order, scope, deleted):
        self._table = table
        self.expr = expr
        self.order = order
        self.scope = scope
        self._deleted = deleted
        self._raw = table._raw.query(expr or "", order or "", *_scope_pair(scope), bool(deleted))

    def __iter__(self):
        return self._table._emit(self._raw.cursor())

    def rows(self):
        """The selected records as tuples of values (the quickest form)."""
        return self._table._emit(self._raw.cursor(), kind="tuple")

    def explain(self):
        """A dict: the condition, its optimization level ("full", "partial"
        or "none"), the tags used, the records the bitmap holds and the
        part of the condition left to test record by record."""
        return self._raw.explain()

    def count(self):
        return self._raw.count()

    def __repr__(self):
        return f"<orb.Query {self.expr!r} order={self.order!r}>"


def _scope_pair(scope):
    if scope is None:
        return (None, None)
    if isinstance(scope, tuple):
        if len(scope) != 2:
            raise ValueError("scope is a key or a (low, high) pair")
        return scope
    return (scope, scope)


class Table:
    """An open table. Made by orb.open() and orb.create(); a context manager
    that closes the table at the end of its block."""

    def __init__(self, raw, *, decimal=True, record_factory=None, lowernames=False,
                 errors="strict"):
        self._raw = raw
        self._factory = record_factory
        try:
            _codecs.lookup_error(errors)  # LookupError for an unknown handler
        except LookupError:
            raw.close()
            raise
        raw.set_conversion(bool(decimal), str(errors))
        self.fields = [Field(*f) for f in raw.fields()]
        self._names = tuple(f.name.lower() if lowernames else f.name for f in self.fields)
        self._positions = {f.name.upper(): i for i, f in enumerate(self.fields)}
        raw.set_names(list(self._names))
        _open_tables.add(self)

    # -- the file ---------------------------------------------------------
    @property
    def path(self):
        return self._raw.path

    @property
    def codepage(self):
        """The code page of the table's text (0: none declared)."""
        return self._raw.codepage

    @property
    def encoding(self):
        """The Python codec that decodes the table's text."""
        return self._raw.encoding

    @property
    def version(self):
        """The table's version byte (0x03 dBase III, 0x83 with DBT, 0xF5
        FoxPro with FPT, 0xE5 with OBT, ...)."""
        return self._raw.version

    @property
    def closed(self):
        return self._raw.closed

    @property
    def field_names(self):
        return list(self._names)

    def close(self):
        """Closes the table (and its memo and index files). Errors of the
        last writes are raised here. Closing twice does nothing."""
        self._raw.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        raw = getattr(self, "_raw", None)
        if raw is not None and not raw.closed:
            with _contextlib.suppress(Exception):
                raw.close()

    def __repr__(self):
        state = "closed" if self.closed else f"{len(self)} records"
        return f"<orb.Table {self.path!r} {state}>"

    # -- reading ----------------------------------------------------------
    def __len__(self):
        return self._raw.reccount()

    def __getitem__(self, recno):
        return self.get(recno)

    def get(self, recno):
        """The record numbered recno (1-based); IndexError outside 1..len(t)."""
        if not isinstance(recno, int) or isinstance(recno, bool):
            raise TypeError(f"record numbers are int, not {type(recno).__name__}")
        deleted, values = self._raw.read(recno)
        return self._make(recno, deleted, values)

    def _make(self, recno, deleted, values):
        if self._factory is None:
            return Record(self, recno, deleted, values)
        return self._factory(zip(self._names, values))

    def __iter__(self):
        return self.records()

    def records(self, deleted=False):
        """The records in natural order; deleted ones only with deleted=True."""
        return self._emit(self._raw.cursor_all(bool(deleted)))

    def rows(self, deleted=False):
        """The records in natural order as tuples of values (the quickest form)."""
        return self._emit(self._raw.cursor_all(bool(deleted)), kind="tuple")

    def _emit(self, cursor, kind=None):
        if kind is None:
            if self._factory is None:
                kind = "object"
            elif self._factory is dict:
                kind = "dict"
            else:
                return self._made(cursor)
        # Batches flattened by itertools, no Python code per record; the
        # default argument keeps this table (so its files) open as long as
        # the iterator lives.
        return _itertools.chain.from_iterable(
            iter(lambda _table=self: cursor.fetch(_BATCH, kind, Record, _table), []))

    def _made(self, cursor):
        factory, names = self._factory, self._names
        while True:
            batch = cursor.fetch(_BATCH, "tuple")
            if not batch:
                return
            for values in batch:
                yield factory(zip(names, values))

    def to_pandas(self, deleted=False):
        """The records as a pandas.DataFrame, one column per field, indexed
        by record number."""
        import pandas as pd

        recnos, rows = [], []
        for recno, _, values in self._iter_batches(self._raw.cursor_all(bool(deleted))):
            recnos.append(recno)
            rows.append(values)
        frame = pd.DataFrame.from_records(rows, columns=list(self._names))
        frame.index = pd.Index(recnos, name="recno")
        return frame

    def _iter_batches(self, cursor):
        while True:
            batch = cursor.fetch(_BATCH, "record")
            if not batch:
                return
            yield from batch

    # -- writing ----------------------------------------------------------
    def append(self, values=None, **fields):
        """Appends a record with the fields given (others blank); returns
        its record number. ``values`` is a mapping or a sequence in field
        order."""
        if values is not None and not hasattr(values, "keys"):
            values = dict(zip(self._names, values))
        return self._raw.append(dict(values or {}, **fields))

    def replace(self, recno, values=None, **fields):
        """Writes the fields given to record recno."""
        self._raw.replace(recno, dict(values or {}, **fields))

    def delete(self, recno):
        """Marks record recno deleted (pack removes it)."""
        self._raw.delete(recno)

    def recall(self, recno):
        """Removes the deletion mark of record recno."""
        self._raw.recall(recno)

    def pack(self, progress=None):
        """Removes deleted records and rebuilds the indexes (exclusive only).
        progress(stage, done, total) is called as it goes."""
        self._raw.pack(progress)

    def zap(self):
        """Removes every record (exclusive only)."""
        self._raw.zap(None)

    def commit(self):
        """Writes what is cached to the files and flushes them."""
        self._raw.commit()

    @_contextlib.contextmanager
    def lock(self, recno=None, timeout=None):
        """Locks record recno (the whole file when recno is None) for the
        block: ``with t.lock(5): ...``. Waits up to timeout seconds (None:
        try once); orb.LockError when the lock is refused."""
        if recno is None:
            self._raw.lock_file(-1.0 if timeout is None else float(timeout))
            try:
                yield self
            finally:
                self._raw.unlock_file()
        else:
            self._raw.lock_record(recno, -1.0 if timeout is None else float(timeout))
            try:
                yield self
            finally:
                self._raw.unlock_record(recno)

    # -- indexes ----------------------------------------------------------
    def index(self, tag, on, for_=None, unique=False):
        """Makes (or replaces) tag ``tag`` on key expression ``on`` in the
        table's structural index; for_ is a FOR condition, unique keeps one
        record per key (the first)."""
        self._raw.create_tag(tag, on, for_ or "", bool(unique))

    def drop_tag(self, tag):
        self._raw.drop_tag(tag)

    def reindex(self, progress=None):
        """Rebuilds every tag (exclusive only)."""
        self._raw.reindex(progress)

    def pack_memo(self, progress=None):
        """Rewrites the memo file without its unused blocks (exclusive only)."""
        self._raw.pack_memo(progress)

    @property
    def tags(self):
        """The tags of the table's indexes, as orb.Tag tuples."""
        return [Tag(n, k, f or None, u, c, fl) for n, k, f, u, c, fl in self._raw.tags()]

    def seek(self, tag, value, *, last=False):
        """The first record (last=True: the last) whose key in ``tag``
        equals ``value`` (a prefix for text keys), or None."""
        recno = self._raw.seek(tag, value, bool(last))
        return self.get(recno) if recno else None

    def seek_all(self, tag, value):
        """Every record whose key equals value, in the tag's order."""
        return self._emit(self._raw.seek_cursor(tag, value))

    def query(self, expr=None, order=None, scope=None, deleted=False):
        """The records for which expr (an xBase condition such as
        "AGE > 30 .AND. STATE = 'CA'") holds, through the optimizer; in
        natural order or the order of tag ``order``, within ``scope`` (a key
        or a (low, high) pair of that tag)."""
        return Query(self, expr, order, scope, deleted)

    def count(self, for_=None):
        """The number of live records, or of those for which for_ holds."""
        return self._raw.count(for_ or "")

    def check(self, progress=None):
        """Checks the table's indexes and memo file; returns the problems
        found as a list of strings (empty when sound)."""
        return self._raw.check(progress)
