// Visual FoxPro tables shared with python-dbf and dbfread (Debian's
// python3-dbf and python3-dbfread, run as black-box programs): tables of
// every type the peers make read value for value through orbtool; orbtool's
// appends, replaces, deletes, pack, memo pack and its own new tables read
// back equal by both peers; damaged headers give their reason; a structural CDX makes the
// table read-only unless --ignore-cdx, and the CDX file is never touched.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fault_hook.h"
#include "host/io/file_io.h"
#include "memo_fixture.h"

namespace orb::test {
namespace {

bool hasPython(const char* module) {
  return std::system((std::string("/usr/bin/python3 -c 'import ") + module + "' 2>/dev/null").c_str()) == 0;
}

const std::string kTool = std::string(ORB_BINARY_DIR) + "/tools/orbtool";

// Compares orbtool's JSON dump of a table with what both peers read, record
// by record (deleted records left out); prints "same N" or the differences.
// A peer's None for a blank N, F, L or D field matches our 0, false or null;
// python-dbf's Null matches null; currency is compared as exact decimals.
const char* const kCompare = R"PY(
import dbf, dbfread, json, subprocess, sys, datetime, decimal
table, tool = sys.argv[1], sys.argv[2]
out = subprocess.run([tool, 'dump', table, '--json'], capture_output=True, text=True, encoding='utf-8')
if out.returncode != 0:
    print('dump failed:', out.stderr); sys.exit(0)
ours = [json.loads(l, parse_float=decimal.Decimal) for l in out.stdout.split('\n') if l]
ours = [r for r in ours if not r['_deleted']]
def norm(v):
    if v is None or isinstance(v, type(dbf.Null)): return None
    if isinstance(v, bool): return v
    if isinstance(v, bytes): v = v.decode('latin-1')
    if isinstance(v, str): return v.rstrip(' ')
    if isinstance(v, datetime.datetime): return v.isoformat(timespec='milliseconds')
    if isinstance(v, datetime.date): return v.isoformat()
    if isinstance(v, decimal.Decimal): return v
    if isinstance(v, float): return round(v, 9)
    return v
def same(mine, peer, who):
    if peer is None: return mine in (None, 0, False, '')
    if who == 'dbfread' and peer == '' and mine is None: return True  # dbfread reads no null flags
    if isinstance(mine, str) and not isinstance(peer, str): return False
    if isinstance(mine, str): return mine.rstrip(' ') == peer
    if isinstance(peer, decimal.Decimal): return isinstance(mine, decimal.Decimal) and mine == peer
    if isinstance(peer, float): return mine is not None and abs(float(mine) - peer) < 1e-9
    return mine == peer
t = dbf.Table(table); t.open()
names = [n.upper() for n in t.field_names]
peer1 = [[norm(v) for v in r] for r in t if not dbf.is_deleted(r)]
t.close()
peer2 = [[norm(r[n]) for n in names] for r in dbfread.DBF(table)]
bad = []
for who, rows in (('python-dbf', peer1), ('dbfread', peer2)):
    if len(rows) != len(ours): bad.append('%s: %d records, ours %d' % (who, len(rows), len(ours))); continue
    for i, (p, o) in enumerate(zip(rows, ours)):
        for n, v in zip(names, p):
            if not same(o.get(n), v, who): bad.append('%s record %d %s: peer %r, ours %r' % (who, i + 1, n, v, o.get(n)))
print('\n'.join(bad) if bad else 'same %d' % len(ours))
)PY";

// A table of every type python-dbf writes, nulls, extremes and memos of
// more than one block among them.
const char* const kMakeAll = R"PY(
import dbf, datetime, decimal
t = dbf.Table('ALL.DBF', 'NAME C(12) null; CNT I; DBL B; CUR Y; TS T null; NOTE M; GEN G; PIC P; '
              'NUM N(9,2); OK L; DAY D; FL F(10,3); RAW C(6) binary', dbf_type='vfp', codepage='cp1252')
t.open(dbf.READ_WRITE)
t.append(('first', 42, 3.25, decimal.Decimal('12.3456'), datetime.datetime(2020, 5, 6, 7, 8, 9, 123000),
          'hello memo', b'gen', b'pic', 12.5, True, datetime.date(2021, 1, 2), 1.5, b'ab'))
t.append((None, -2147483647, -1.5e15, decimal.Decimal('-922337203685477.5807'), None, '', b'', b'', None, None,
          None, None, b''))
t.append(('third', 2147483646, 0.1, decimal.Decimal('922337203685477.5807'),
          datetime.datetime(1999, 12, 31, 23, 59, 59, 999000), 'x' * 700, b'\x01\x02' * 100, b'', -12345.67,
          False, datetime.date(1900, 1, 1), -0.125, b'raw!'))
t.append(('gone', 1, 1.0, decimal.Decimal('1'), None, 'deleted one', b'', b'', 1, True, None, 1, b''))
dbf.delete(t[3])
t.close()
)PY";

class VfpPeers : public MemoTest {
 protected:
  void SetUp() override {
    MemoTest::SetUp();
    if (!hasPython("dbf") || !hasPython("dbfread"))
      GTEST_SKIP() << "python3-dbf and python3-dbfread are needed (scripts/setup.sh installs them)";
    std::ofstream(path("compare.py")) << kCompare;
  }
  std::string run(const std::string& command) {
    const auto out = capture("cd '" + path("") + "' && { " + command + "; } 2>&1");
    EXPECT_TRUE(out) << command;
    return out.value_or("");
  }
  std::string python(const std::string& script) {
    std::ofstream(path("peer.py")) << script;
    return run("/usr/bin/python3 -W ignore peer.py");
  }
  std::string compare(const std::string& table) {
    return run("/usr/bin/python3 -W ignore compare.py " + table + " " + kTool);
  }
};

TEST_F(VfpPeers, PeerTablesOfEveryTypeReadValueForValue) {
  ASSERT_EQ(python(kMakeAll), "");
  EXPECT_EQ(compare("ALL.DBF"), "same 3\n");
  const std::string info = run(kTool + " info ALL");
  for (const char* line : {"version        0x30 (Visual FoxPro)", "  NAME       C    12  0 null",
                           "  CNT        I     4  0", "  DBL        B     8  0", "  CUR        Y     8  4",
                           "  TS         T     8  0 null", "  GEN        G     4  0 binary",
                           "  PIC        P     4  0 binary", "  RAW        C     6  0 binary"})
    EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
  // JSON: integers, currency to its four decimals, ISO date-times, null.
  const std::string dump = run(kTool + " dump ALL --json");
  for (const char* text : {"\"CNT\":42,", "\"CUR\":-922337203685477.5807,", "\"CUR\":12.3456,",
                           "\"TS\":\"1999-12-31T23:59:59.999\"", "\"TS\":null,"})
    EXPECT_NE(dump.find(text), std::string::npos) << text << "\n" << dump;
  // Keys over the new types: currency as numbers, date-times among dates.
  EXPECT_EQ(run(kTool + " index ALL --tag CUR --on CUR"), "");
  EXPECT_EQ(run(kTool + " index ALL --tag TS --on TS"), "");
  EXPECT_EQ(run(kTool + " count ALL --order CUR --scope 0:13"), "2\n");  // the deleted record 4 too
  EXPECT_EQ(run(kTool + " count ALL --for 'TS > CTOT(\"1999-12-31T23:59:59.998\")'"), "2\n");
}

TEST_F(VfpPeers, OurChangesReadBackEqualByBothPeers) {
  ASSERT_EQ(python(kMakeAll), "");
  const std::vector<std::uint8_t> backlink = [&] {
    const auto b = bytes("ALL.DBF");
    const std::size_t end = 32 + 14 * 32 + 1;  // 13 fields, _NullFlags, the end mark
    return std::vector<std::uint8_t>(b.begin() + end, b.begin() + end + 263);
  }();
  EXPECT_EQ(run(kTool + " append ALL NAME='\"added\"' CNT=-5 DBL=2.5 CUR='NTOM(\"1234.5678\")' "
                        "TS='CTOT(\"2021-02-03T04:05:06.789\")' NOTE='REPLICATE(\"n\", 300)' NUM=3.5 OK=.T. "
                        "DAY='STOD(\"20220101\")' RAW='\"bin\"'"),
            "");
  EXPECT_EQ(run(kTool + " replace ALL --recno 1 NAME=NIL NOTE='\"changed\"' CUR='CUR * 3' TS='TS + 0.5'"),
            "1 record replaced\n");
  EXPECT_EQ(run(kTool + " replace ALL --recno 2 NAME='\"was null\"' CNT='CNT - 1' TS='CTOT(\"2000-01-01\")'"),
            "1 record replaced\n");
  EXPECT_EQ(compare("ALL.DBF"), "same 4\n");
  EXPECT_NE(run(kTool + " dump ALL --json").find("\"CUR\":37.0368,\"TS\":\"2020-05-06T07:08:09.623\""),
            std::string::npos);
  // Delete and recall in the library: record 1 deleted and recalled, 3 deleted.
  ASSERT_EQ(db::useArea("ORBOBX", "ALL"), 0);
  for (std::uint32_t r : {1u, 3u}) {
    ASSERT_EQ(db::goTo(r), 0);
    ASSERT_EQ(db::deleteRecord(), 0);
  }
  ASSERT_EQ(db::goTo(1), 0);
  ASSERT_EQ(db::recall(), 0);
  ASSERT_EQ(db::closeArea(), 0);
  EXPECT_EQ(compare("ALL.DBF"), "same 3\n");
  run(kTool + " pack ALL");
  EXPECT_EQ(compare("ALL.DBF"), "same 3\n");
  run(kTool + " zap ALL");
  EXPECT_EQ(compare("ALL.DBF"), "same 0\n");
  const auto b = bytes("ALL.DBF");
  EXPECT_EQ(b[0], 0x30);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 32 + 14 * 32 + 1, b.begin() + 32 + 14 * 32 + 264), backlink);
}

TEST_F(VfpPeers, OrbtoolTablesOfEveryTypeReadBackEqual) {
  // The nullable fields come first: python-dbf numbers null bits by field
  // position, Visual FoxPro by nullable field, and here the two agree.
  ASSERT_EQ(run(kTool + " create NEW --vfp NAME:C:12:null WHEN:T:null OK:L:null ID:I:auto=100/10 PRICE:Y NOTE:M"
                        " PICT:G PHOTO:P DBL:B:8:3 AMT:N:8:2 F:F:9:2 D:D RAW:C:4:binary"),
            "");
  EXPECT_EQ(run(kTool + " append NEW NAME='\"first\"' WHEN='CTOT(\"2020-01-02T03:04:05.678\")' OK=.T. "
                        "PRICE='NTOM(\"-9.99\")' NOTE='REPLICATE(\"m\", 200)' PICT='\"gg\"' PHOTO='\"pp\"' "
                        "DBL=3.14159 AMT=1.5 F=-2.25 D='STOD(\"19991231\")' RAW='\"ab\"'"),
            "");
  EXPECT_EQ(run(kTool + " append NEW NAME=NIL WHEN=NIL OK=NIL PRICE='NTOM(\"922337203685477.5807\")'"), "");
  EXPECT_EQ(run(kTool + " append NEW NAME='\"third\"' OK=.F."), "");
  EXPECT_EQ(compare("NEW.DBF"), "same 3\n");
  const std::string dump = run(kTool + " dump NEW");
  for (const char* text : {"\"NAME\":null,\"WHEN\":null,\"OK\":null,\"ID\":110,\"PRICE\":922337203685477.5807",
                           "\"ID\":100,\"PRICE\":-9.9900", "\"ID\":120,"})
    EXPECT_NE(dump.find(text), std::string::npos) << text << "\n" << dump;
  EXPECT_NE(run(kTool + " info NEW").find("version        0x31 (Visual FoxPro with autoincrement)"),
            std::string::npos);
  EXPECT_EQ(python("import dbf\n"
                   "t = dbf.Table('NEW.DBF'); t.open()\n"
                   "print(t[1].name is dbf.Null, t[1].when is dbf.Null, t[0].price, t[0].when, t[2].id)\n"),
            "True True -9.9900 2020-01-02 03:04:05.678000 120\n");
}

TEST_F(VfpPeers, VarcharVarbinaryAndBlobFieldsReadBack) {
  // No peer reads these (python-dbf refuses version 0x32, dbfread the
  // letter Q): the bytes are checked instead.
  ASSERT_EQ(run(kTool + " create VQ --vfp V:V:10:null Q:Q:6 W:W N:I"), "");
  EXPECT_EQ(run(kTool + " append VQ V='\"short\"' Q='\"qq\"' W='\"blob\"' N=1"), "");
  EXPECT_EQ(run(kTool + " append VQ V='\"exactly10!\"' Q='\"qqqqqq\"' N=2"), "");
  EXPECT_EQ(run(kTool + " append VQ V=NIL N=3"), "");
  EXPECT_EQ(run(kTool + " dump VQ --csv"),
            "_recno,_deleted,V,Q,W,N\n1,F,short,qq,blob,1\n2,F,exactly10!,qqqqqq,,2\n3,F,,,,3\n");
  EXPECT_NE(run(kTool + " dump VQ").find("\"V\":null"), std::string::npos);
  const auto b = bytes("VQ.DBF");
  EXPECT_EQ(b[0], 0x32);
  const std::size_t record = 32 + 5 * 32 + 264;  // V Q W N _NullFlags
  const std::size_t length = 1 + 10 + 6 + 4 + 4 + 1;
  EXPECT_EQ(b[record + 10], 5);       // "short": its length in the last byte
  EXPECT_EQ(b[record + 16], 2);       // "qq"
  EXPECT_EQ(b[record + 25], 0x06);    // V's and Q's length bits (bit 0 is V's null bit)
  EXPECT_EQ(b[record + length + 25], 0x00);      // full values: no length bits
  EXPECT_EQ(b[record + 2 * length + 25], 0x01);  // V null
}

TEST_F(VfpPeers, CopiesBetweenTheVariantsMapTheTypes) {
  ASSERT_EQ(python(kMakeAll), "");
  // Record 2's double and currency are too wide for N 20.4 (below).
  EXPECT_EQ(run(kTool + " copy ALL PLAIN --plain --for 'RECNO() <> 2'"), "");
  const std::string info = run(kTool + " info PLAIN");
  for (const char* line : {"version        0xE5", "  CNT        N    11  0", "  DBL        N    20  4",
                           "  CUR        N    20  4", "  TS         C    23  0", "  GEN        M    10  0"})
    EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
  const std::string plain = run(kTool + " dump PLAIN");
  EXPECT_NE(plain.find("\"CUR\":12.3456,\"TS\":\"2020-05-06T07:08:09.123\""), std::string::npos) << plain;
  // Back into a Visual FoxPro table, and into dBase III, which reads back
  // equal by the peers.
  // (Record 3's currency, now N 20.4 text, reads back as a double: record 1 only.)
  EXPECT_EQ(run(kTool + " copy PLAIN BACK --vfp --for 'RECNO() = 1'"), "");
  EXPECT_NE(run(kTool + " info BACK").find("version        0x30"), std::string::npos);
  EXPECT_EQ(compare("BACK.DBF"), "same 1\n");
  EXPECT_EQ(run(kTool + " copy ALL DB3 --plain --memo dbt --for 'RECNO() = 1'"), "");
  EXPECT_EQ(compare("DB3.DBF"), "same 1\n");
  // A value a target cannot hold is named: a number too wide for its
  // field, byte 0x1A in a DBT memo.
  const std::string wide = run(kTool + " copy ALL BIG --plain; echo rc=$?");
  EXPECT_NE(wide.find("Record 2 field DBL: the value does not fit in 20 digits"), std::string::npos) << wide;
  EXPECT_NE(wide.find("rc=3"), std::string::npos) << wide;
  EXPECT_EQ(run(kTool + " replace ALL --recno 3 GEN='CHR(26)'"), "1 record replaced\n");
  const std::string refused = run(kTool + " copy ALL DB3B --plain --memo dbt --for 'RECNO() = 3'; echo rc=$?");
  EXPECT_NE(refused.find("Record 3 field GEN: the value holds byte 0x1A"), std::string::npos) << refused;
  EXPECT_NE(refused.find("rc=3"), std::string::npos) << refused;
}

TEST_F(VfpPeers, AutoincrementValuesAreGivenOutAndKept) {
  ASSERT_EQ(python("import dbf\n"
                   "t = dbf.Table('AUTO.DBF', 'NAME C(8); N I', dbf_type='vfp')\n"
                   "t.open(dbf.READ_WRITE); t.append(('peer', 1)); t.close()\n"),
            "");
  // Made an autoincrement field the way Visual FoxPro marks one: flags 0x0C,
  // next value 10, step 5, version 0x31.
  auto b = bytes("AUTO.DBF");
  const std::size_t d = 32 + 32;  // N's descriptor
  b[0] = 0x31;
  b[d + 18] = 0x0C;
  b[d + 19] = 10;
  b[d + 23] = 5;
  writeBytes("AUTO.DBF", b);
  EXPECT_EQ(run(kTool + " append AUTO --count 2 NAME='\"ours\"'"), "");
  EXPECT_EQ(run(kTool + " dump AUTO --csv"), "_recno,_deleted,NAME,N\n1,F,peer,1\n2,F,ours,10\n3,F,ours,15\n");
  EXPECT_NE(run(kTool + " info AUTO").find("autoinc(next 20, step 5)"), std::string::npos);
  EXPECT_EQ(bytes("AUTO.DBF")[d + 19], 20);
  EXPECT_EQ(compare("AUTO.DBF"), "same 3\n");
  // Four processes appending at once, shared: each value given out once.
  run("for i in 1 2 3 4; do " + kTool + " append AUTO --shared --count 20 NAME='\"p\"' & done; wait");
  EXPECT_EQ(run(kTool + " count AUTO"), "83\n");
  EXPECT_EQ(run(kTool + " dump AUTO --csv | tail -n +5 | cut -d, -f4 | sort -n | uniq | wc -l"), "80\n");
  EXPECT_NE(run(kTool + " info AUTO").find("autoinc(next 420, step 5)"), std::string::npos);
}

TEST_F(VfpPeers, StructuralCdxMakesTheTableReadOnlyUnlessIgnored) {
  ASSERT_EQ(python(kMakeAll), "");
  auto b = bytes("ALL.DBF");
  b[28] |= 0x01;
  writeBytes("ALL.DBF", b);
  writeBytes("ALL.CDX", {'c', 'd', 'x'});
  const std::string refused = run(kTool + " append ALL CNT=1; echo rc=$?");
  EXPECT_NE(refused.find("structural CDX index opened read-only"), std::string::npos) << refused;
  EXPECT_NE(refused.find("rc=3"), std::string::npos) << refused;
  EXPECT_EQ(bytes("ALL.DBF"), b);
  const std::string taken = run(kTool + " append ALL CNT=1 --ignore-cdx; echo rc=$?");
  EXPECT_NE(taken.find("its CDX file is now stale"), std::string::npos) << taken;
  EXPECT_NE(taken.find("rc=0"), std::string::npos) << taken;
  EXPECT_EQ(compare("ALL.DBF"), "same 4\n");
  EXPECT_EQ(bytes("ALL.CDX"), (std::vector<std::uint8_t>{'c', 'd', 'x'}));
  // OBX tags over the table all the same.
  EXPECT_NE(run(kTool + " index ALL --tag CNT --on CNT").find("read-only"), std::string::npos);
  EXPECT_EQ(run(kTool + " seek ALL --tag CNT 42 2>/dev/null | cut -c1-20"), "{\"_recno\":1,\"_delete\n");
}

TEST_F(VfpPeers, ANullIsNullOnEveryPathEvenOverOldBytes) {
  ASSERT_EQ(python("import dbf\n"
                   "t = dbf.Table('NUL.DBF', 'A N(5,0) null; B C(4) null', dbf_type='vfp')\n"
                   "t.open(dbf.READ_WRITE); t.append((1, 'x')); t.append((2, 'y')); t.close()\n"),
            "");
  // Record 1's A made null by its bit alone: its bytes still say 1.
  auto b = bytes("NUL.DBF");
  const std::size_t record = b[8] | b[9] << 8;
  b[record + 1 + 5 + 4] |= 0x01;
  writeBytes("NUL.DBF", b);
  EXPECT_EQ(run(kTool + " count NUL --for 'ISNULL(A)'"), "1\n");
  EXPECT_EQ(run(kTool + " count NUL --for 'A = 1'"), "0\n");  // no reading of the old bytes
  EXPECT_EQ(run(kTool + " sum NUL A"), "2\n");
  EXPECT_EQ(run(kTool + " index NUL --tag A --on A"), "");
  EXPECT_EQ(run(kTool + " count NUL --order A --scope 1"), "0\n");
  EXPECT_EQ(run(kTool + " count NUL --order A --scope 2"), "1\n");
  EXPECT_EQ(run(kTool + " check NUL"), "ok\n");
  EXPECT_EQ(python("import dbf\nt = dbf.Table('NUL.DBF'); t.open()\nprint(t[0].a is dbf.Null, t[1].a)\n"),
            "True 2\n");
}

// Memo values of every kind in a python-dbf table, some rewritten longer (so
// that python-dbf leaves their old blocks dead), one set null, one in a
// deleted record; one general value's block is marked as an object (kind 2),
// which python-dbf never writes but Visual FoxPro does.
const char* const kMakeMemos = R"PY(
import dbf, struct
t = dbf.Table('MEM.DBF', 'NOTE M null; GEN G; PIC P; NAME C(8) null; N I', dbf_type='vfp')
t.open(dbf.READ_WRITE)
for i in range(12):
    t.append(('note %d ' % i * (i * 9 + 1), b'\x00gen\xff' * i, b'p' * (i % 3), 'r%d' % i if i % 4 else None, i))
for i in range(0, 12, 2):
    with t[i] as r: r.note = 'longer %d ' % i * 40; r.gen = b'\x01' * (70 + i)
with t[5] as r: r.note = None
dbf.delete(t[7])
t.close()
f = open('MEM.FPT', 'r+b'); d = open('MEM.DBF', 'rb').read()
first, length = struct.unpack('<HH', d[8:12])
ref = struct.unpack('<I', d[first + 3 * length + 5:][:4])[0]  # record 4's GEN
f.seek(ref * struct.unpack('>H', open('MEM.FPT', 'rb').read(8)[6:8])[0]); f.write(b'\x00\x00\x00\x02'); f.close()
)PY";

// Every record's memo blocks (kind and bytes), deleted records included, and
// a digest of the table with its memo references and header date left out:
// what a memo pack must keep (an empty value may lose its block).
const char* const kMemoBlocks = R"PY(
import struct, hashlib
d = bytearray(open('MEM.DBF', 'rb').read()); m = open('MEM.FPT', 'rb').read()
first, count, length = struct.unpack('<H', d[8:10])[0], struct.unpack('<I', d[4:8])[0], struct.unpack('<H', d[10:12])[0]
bs = struct.unpack('>H', m[6:8])[0]
d[1:4] = b'\0\0\0'
for r in range(count):
    for off in (1, 5, 9):
        at = first + r * length + off
        ref = struct.unpack('<I', d[at:at + 4])[0]
        if ref:
            kind, n = struct.unpack('>II', m[ref * bs:ref * bs + 8])
            if n: print(r + 1, off, kind, hashlib.sha1(m[ref * bs + 8:ref * bs + 8 + n]).hexdigest()[:12])
        d[at:at + 4] = b'\0\0\0\0'
print(bs, hashlib.sha1(d).hexdigest())
)PY";

TEST_F(VfpPeers, MemoPackKeepsEveryValueAndEveryOtherByte) {
  ASSERT_EQ(python(kMakeMemos), "");
  const std::string blocks = python(kMemoBlocks);
  ASSERT_NE(blocks.find(" 2 "), std::string::npos) << blocks;
  EXPECT_EQ(compare("MEM.DBF"), "same 11\n");
  const auto before = std::filesystem::file_size(path("MEM.FPT"));
  const std::string out = run(kTool + " memo-pack MEM");
  EXPECT_NE(out.find(" bytes before, "), std::string::npos) << out;
  EXPECT_LT(std::filesystem::file_size(path("MEM.FPT")), before * 3 / 4);
  EXPECT_EQ(python(kMemoBlocks), blocks);
  EXPECT_EQ(compare("MEM.DBF"), "same 11\n");
  EXPECT_EQ(run(kTool + " check MEM"), "ok\n");
  // Packed again: nothing more to remove, nothing moves.
  const auto packed = bytes("MEM.FPT");
  run(kTool + " memo-pack MEM");
  EXPECT_EQ(bytes("MEM.FPT"), packed);
  EXPECT_EQ(python(kMemoBlocks), blocks);
}

// The n-th write, commit or rename of the pack fails, for every n: the old
// files or the new ones, every value and every other byte as it was.
TEST_F(VfpPeers, FailedMemoPackLeavesTheOldFilesOrTheNew) {
  ASSERT_EQ(python(kMakeMemos), "");
  const std::string blocks = python(kMemoBlocks);
  const auto table = bytes("MEM.DBF"), memoFile = bytes("MEM.FPT");
  int failures = 0;
  for (const auto point : {fileio::FaultPoint::kWrite, fileio::FaultPoint::kCommit, fileio::FaultPoint::kRename}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::to_string(static_cast<int>(point)) + " " + std::to_string(n));
      writeBytes("MEM.DBF", table);
      writeBytes("MEM.FPT", memoFile);
      ASSERT_EQ(db::useArea("ORBOBX", "MEM"), 0);
      NthFault::arm(point, n);
      const ErrCode rc = memo::pack(db::currentWorkArea());
      fileio::setFaultHook(nullptr);
      const bool failed = NthFault::fired();
      EXPECT_EQ(rc != 0, failed);
      failures += failed;
      db::closeArea();
      // A move that failed after the commit is finished by the next open.
      ASSERT_EQ(db::useArea("ORBOBX", "MEM"), 0);
      db::closeArea();
      EXPECT_EQ(python(kMemoBlocks), blocks);
      if (!failed) EXPECT_LT(bytes("MEM.FPT").size(), memoFile.size());
      for (const char* stray : {"MEM.$MO", "MEM.$DB", "MEM.$RW", "MEM.$RJ"})
        EXPECT_FALSE(std::filesystem::exists(path(stray))) << stray;
      if (HasFailure() || !failed) break;
    }
  }
  EXPECT_GT(failures, 3);
  EXPECT_EQ(compare("MEM.DBF"), "same 11\n");
}

TEST_F(VfpPeers, DamagedHeadersGiveTheirReason) {
  ASSERT_EQ(python("import dbf\n"
                   "t = dbf.Table('GOOD.DBF', 'NAME C(8) null; N I', dbf_type='vfp')\n"
                   "t.open(dbf.READ_WRITE); t.append(('a', 1)); t.close()\n"),
            "");
  const auto good = bytes("GOOD.DBF");
  struct Case {
    const char* what;
    void (*damage)(std::vector<std::uint8_t>&);
    const char* message;
  };
  const Case cases[] = {
      {"backlink cut", [](std::vector<std::uint8_t>& b) { b[8] = static_cast<std::uint8_t>(b[8] - 100); },
       "backlink cut"},
      {"bad flags", [](std::vector<std::uint8_t>& b) { b[32 + 18] = 0x40; }, "unknown flags 0x40"},
      {"null-flag field missing", [](std::vector<std::uint8_t>& b) { b[32 + 64] = 0x0D; },
       "null-flag field missing"},
      {"unknown type", [](std::vector<std::uint8_t>& b) { b[32 + 32 + 11] = 'X'; }, "type X"},
      {"wrong width", [](std::vector<std::uint8_t>& b) { b[32 + 32 + 16] = 3; }, "is 3 bytes wide, not 4"},
      {"no end mark", [](std::vector<std::uint8_t>& b) { std::fill(b.begin() + 32, b.begin() + 32 + 3 * 32 + 264, 'A'); },
       "Visual FoxPro header"},
      {"unknown version", [](std::vector<std::uint8_t>& b) { b[0] = 0x99; },
       "not a table of this driver: version byte 0x99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = good;
    c.damage(b);
    writeBytes("BAD.DBF", b);
    const std::string out = run(kTool + " dump BAD; echo rc=$?");
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(out.find("rc=3"), std::string::npos) << out;
    EXPECT_EQ(out.find("Corruption detected"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace orb::test
