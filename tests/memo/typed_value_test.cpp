// Typed memo values: each kind stored and read back with its type, the
// encoded sizes and stored lengths the field records, and decoding of
// encodings that are cut short or hostile.
#include "driver/errors.h"
#include "memo/typed_value.h"
#include "memo_fixture.h"

namespace orb::test {
namespace {

using TypedValues = MemoTest;

Value nested(std::initializer_list<Value> elements) { return Value::array(ValueArray(elements)); }

TEST_F(TypedValues, EveryKindComesBackWithItsType) {
  struct Case {
    const char* name;
    Value value;
    std::uint16_t type;
    std::uint32_t stored;
  };
  const Case cases[] = {
      {"integer", Value::integer(12345), memo::kTypeInteger, 11},
      {"negative integer", Value::integer(-7), memo::kTypeInteger, 11},
      {"floating", Value::number(3.25, 8, 2), memo::kTypeNumeric, 11},
      {"date", Value::date(julianFromYmd(1993, 1, 31)), memo::kTypeDate, 11},
      {"logical", Value::logical(true), memo::kTypeLogical, 11},
      {"false", Value::logical(false), memo::kTypeLogical, 11},
      {"empty array", Value::array(ValueArray{}), memo::kTypeArray, 3},
      {"array of arrays", nested({Value::integer(1), Value::integer(2), Value::integer(3),
                                  nested({Value::integer(1), Value::integer(2), Value::integer(3)})}),
       memo::kTypeArray, 36},
      {"mixed array", nested({Value::string("abc"), Value(), Value::logical(false), Value::number(1.5, 5, 1),
                              Value::date(julianFromYmd(2001, 2, 3)), nested({nested({})})}),
       memo::kTypeArray, 3 + 6 + 1 + 2 + 11 + 5 + 3 + 3},
  };
  makeTable(static_cast<int>(std::size(cases)));
  for (std::uint32_t i = 0; i < std::size(cases); ++i) ASSERT_EQ(put(i + 1, cases[i].value), 0) << cases[i].name;
  ASSERT_EQ(db::closeArea(), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const memo::FieldRef r = ref(i + 1);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.length, c.stored);
    EXPECT_EQ(r.first, 8 + i);  // each in one 64-byte block
    const Value back = get(i + 1);
    EXPECT_EQ(back.type(), c.value.type());
    EXPECT_EQ(show(back), show(c.value));
  }
  // A 300-byte string inside an array reads back whole.
  const std::string long300 = text(300);
  ASSERT_EQ(put(1, nested({Value::integer(1), Value::string(long300), Value::integer(2)})), 0);
  const Value back = get(1);
  ASSERT_TRUE(back.isArray());
  ASSERT_EQ(back.asArray()->size(), 3u);
  EXPECT_EQ((*back.asArray())[1].asString(), long300);
  EXPECT_EQ((*back.asArray())[2].asInteger(), 2);
  expectClean();
}

TEST_F(TypedValues, NumbersKeepWidthAndDecimals) {
  makeTable(2);
  ASSERT_EQ(put(1, Value::number(-12.345, 12, 3)), 0);
  ASSERT_EQ(put(2, Value::integer(5000000000LL)), 0);  // beyond 32 bits: stored as floating
  const Value f = get(1);
  EXPECT_TRUE(f.isDouble());
  EXPECT_EQ(f.width(), 12);
  EXPECT_EQ(f.decimals(), 3);
  EXPECT_DOUBLE_EQ(f.asDouble(), -12.345);
  EXPECT_DOUBLE_EQ(get(2).asDouble(), 5e9);
}

TEST_F(TypedValues, WhatCannotBeStoredIsRefused) {
  makeTable(1);
  ASSERT_EQ(put(1, Value::string("kept")), 0);
  // A memo-flagged string inside an array is NIL.
  ASSERT_EQ(put(1, nested({Value::memo("m"), Value::integer(4)})), 0);
  Value back = get(1);
  ASSERT_TRUE(back.isArray());
  EXPECT_TRUE((*back.asArray())[0].isNil());
  ASSERT_EQ(put(1, Value::string("kept")), 0);
  // An array that holds itself, a string element beyond 65,535 bytes, a
  // code block: a data type error, and the old value stays.
  Value loop = Value::array(std::size_t{1});
  (*loop.asArray())[0] = loop;
  for (const Value& v : {loop, nested({Value::string(std::string(70000, 'x'))}),
                         Value::block(nullptr)}) {
    errors.clear();
    EXPECT_NE(put(1, v), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].subCode, driver::kErrDataType);
    EXPECT_EQ(get(1).asString(), "kept");
  }
  (*loop.asArray())[0] = Value();
}

TEST(TypedDecoding, CutShortOrHostileEncodingsStopAtTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string json;
  };
  const Case cases[] = {
      {"nothing", {}, "U"},
      {"unknown tag", {9, 1, 2}, "U"},
      {"integer cut", {2, 1, 0}, "U"},
      {"array count beyond the bytes", {6, 0xFF, 0xFF, 2, 7, 0, 0, 0}, "A[I7]"},
      {"string longer than the bytes", {6, 1, 0, 1, 10, 0, 'a', 'b'}, "A[C'ab']"},
      {"nesting cut", {6, 1, 0, 6, 1, 0, 6}, "A[A[A[]]]"},
      {"numeric cut", {3, 10, 2, 0, 0}, "U"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes sit in an exactly sized heap block: a read past it is a
    // sanitizer report.
    auto heap = std::make_unique<std::uint8_t[]>(c.bytes.size() + 1);
    std::copy(c.bytes.begin(), c.bytes.end(), heap.get());
    EXPECT_EQ(show(memo::decodeTyped(heap.get(), heap.get() + c.bytes.size())), c.json);
  }
  // Nesting deeper than 1,000 stops there (the rest is not read).
  std::vector<std::uint8_t> deep;
  for (int i = 0; i < 200000; ++i) deep.insert(deep.end(), {6, 1, 0});
  Value v = memo::decodeTyped(deep.data(), deep.data() + deep.size());
  int depth = 0;
  for (Value e = v; e.isArray() && !e.asArray()->empty(); e = (*e.asArray())[0]) ++depth;
  EXPECT_EQ(depth, 999);
}

}  // namespace
}  // namespace orb::test
