#include "crypt/lzss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace orb::lzss {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes compress(const Bytes& in) {
  Bytes out(maxCodeSize(in.size()));
  const Result r = compressBytes(in.data(), in.size(), out.data(), out.size());
  EXPECT_EQ(r.status, Status::kOk);
  EXPECT_EQ(r.bytesIn, in.size());
  out.resize(r.bytesOut);
  return out;
}

Bytes expand(const Bytes& code, std::size_t capacity, Status expect = Status::kOk) {
  Bytes out(capacity);
  const Result r = expandBytes(code.data(), code.size(), out.data(), out.size());
  EXPECT_EQ(r.status, expect);
  out.resize(r.bytesOut);
  return out;
}

// Gives its bytes in pieces of the sizes listed (cycled), to move the
// coder's chunk boundaries; optionally fails after `failAfter` bytes.
class PieceSource : public ByteSource {
 public:
  PieceSource(const Bytes& data, std::vector<std::size_t> pieces, std::size_t failAfter = SIZE_MAX)
      : data_(data), pieces_(std::move(pieces)), failAfter_(failAfter) {}
  std::int64_t read(std::uint8_t* buf, std::size_t n) override {
    if (pos_ >= failAfter_) return -1;
    std::size_t part = std::min({n, pieces_[turn_++ % pieces_.size()], data_.size() - pos_, failAfter_ - pos_});
    std::memcpy(buf, data_.data() + pos_, part);
    pos_ += part;
    return static_cast<std::int64_t>(part);
  }

 private:
  const Bytes& data_;
  std::vector<std::size_t> pieces_;
  std::size_t failAfter_;
  std::size_t pos_ = 0, turn_ = 0;
};

// Keeps what it is given; refuses every write once `room` bytes are taken.
class VectorSink : public ByteSink {
 public:
  explicit VectorSink(std::size_t room = SIZE_MAX) : room_(room) {}
  bool write(const std::uint8_t* buf, std::size_t n) override {
    if (n > room_ - bytes.size()) return false;
    bytes.insert(bytes.end(), buf, buf + n);
    return true;
  }
  Bytes bytes;

 private:
  std::size_t room_;
};

Bytes randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

// English-like text: words drawn from a small vocabulary.
Bytes textBytes(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"the ", "table ", "index ", "record ", "of ", "and ", "memo ", "key ",
                                       "window ", "match ", "file\n", "a ", "is ", "driver ", "tag, "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = kWords[rng() % std::size(kWords)];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

// Table-like data: 200-byte records of blank-padded fields, some digits.
Bytes recordBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* const kNames[] = {"SMITH", "JONES", "MILLER", "BROWN", "WILSON", "TAYLOR", "CLARK"};
  Bytes b;
  while (b.size() < n) {
    std::string rec(200, ' ');
    const std::string name = kNames[rng() % std::size(kNames)];
    rec.replace(1, name.size(), name);
    const std::string num = std::to_string(rng() % 1000000);
    rec.replace(40 - num.size(), num.size(), num);
    rec.replace(60, 8, "19" + std::to_string(10 + rng() % 90) + "0" + std::to_string(1 + rng() % 9) + "15");
    rec[70] = (rng() & 1) ? 'T' : 'F';
    b.insert(b.end(), rec.begin(), rec.end());
  }
  b.resize(n);
  return b;
}

// Data whose last 18 bytes repeat bytes 18 before them, so the code ends in
// a full-length match.
Bytes endsInLongestMatch(std::size_t n) {
  Bytes b = randomBytes(n, 5);
  if (n >= 36) std::copy(b.end() - 36, b.end() - 18, b.end() - 18);
  return b;
}

// A random block longer than half the window, repeated: every match reaches
// back across the end of the ring.
Bytes repeatedBlock(std::size_t n) {
  const Bytes block = randomBytes(1999, 9);
  Bytes b;
  while (b.size() < n) b.insert(b.end(), block.begin(), block.end());
  b.resize(n);
  return b;
}

TEST(Lzss, KnownCodes) {
  // 18 spaces: one group, flag 0 and one match of 18 reaching into the
  // space-filled window (position 2012).
  EXPECT_EQ(compress(Bytes(18, ' ')), (Bytes{0x00, 0xDC, 0x7F}));
  EXPECT_TRUE(compress({}).empty());
  EXPECT_EQ(compress({'A'}), (Bytes{0x01, 'A'}));
  // No repetition: every item a literal, 9 code bytes per 8 input bytes.
  Bytes distinct(256);
  for (std::size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<std::uint8_t>(i);
  const Bytes code = compress(distinct);
  EXPECT_EQ(code.size(), 288u);
  EXPECT_EQ(code[0], 0xFF);
  EXPECT_EQ(code.size(), maxCodeSize(distinct.size()));
  // Three equal bytes after a literal: a match of 3 overlapping its own output.
  EXPECT_EQ(compress({'x', 'x', 'x', 'x'}), (Bytes{0x01, 'x', 0xEE, 0x70}));
}

TEST(Lzss, RoundTripsAcrossEveryBoundary) {
  struct Case {
    const char* kind;
    std::function<Bytes(std::size_t)> make;
  };
  const Case kinds[] = {
      {"random", [](std::size_t n) { return randomBytes(n, static_cast<std::uint32_t>(n)); }},
      {"text", [](std::size_t n) { return textBytes(n, 3); }},
      {"records", [](std::size_t n) { return recordBytes(n, 4); }},
      {"spaces", [](std::size_t n) { return Bytes(n, ' '); }},
      {"zeros", [](std::size_t n) { return Bytes(n, 0); }},
      {"ends in 18-byte match", endsInLongestMatch},
      {"block across the ring end", repeatedBlock},
  };
  // Around the look-ahead (17..19), a flag byte's eight items, the 1024-byte
  // chunks, the window (2030, 2048) and its second lap.
  const std::size_t sizes[] = {1,    2,    3,    7,    8,    9,    16,   17,   18,   19,   35,    36,   37,
                               1023, 1024, 1025, 2029, 2030, 2031, 2047, 2048, 2049, 4096, 4097, 70001};
  for (const Case& c : kinds) {
    for (std::size_t n : sizes) {
      const Bytes in = c.make(n);
      const Bytes code = compress(in);
      ASSERT_LE(code.size(), maxCodeSize(n));
      EXPECT_EQ(expand(code, n), in) << c.kind << " " << n;
    }
  }
}

// The code is part of every compressed file already written: the encoder
// must keep giving the same bytes for the same input, whatever its match
// finder does inside. The digests were taken from the first encoder.
std::uint64_t digest(const Bytes& b) {
  std::uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
  for (std::uint8_t c : b) h = (h ^ c) * 0x100000001b3u;
  return h;
}

// Two letters at random: long matches everywhere, with many ties.
Bytes twoLetters(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = "ab"[rng() & 1];
  return b;
}

// Runs of random length of a few bytes.
Bytes mixedRuns(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) b.insert(b.end(), rng() % 40, static_cast<std::uint8_t>("xyz "[rng() % 4]));
  b.resize(n);
  return b;
}

TEST(Lzss, CodeIsPinnedByteForByte) {
  struct Case {
    const char* kind;
    Bytes in;
    std::size_t codeSize;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"records", recordBytes(300000, 11), 50741, 0x9165fcfa421566dbu},
      {"records short", recordBytes(2049, 12), 401, 0xb1b468dcb1c13f0au},
      {"text", textBytes(300000, 13), 65584, 0x60e205668335ecdfu},
      {"random", randomBytes(100000, 14), 112488, 0x6085119d1f6abc51u},
      {"spaces", Bytes(5000, ' '), 591, 0x1eac2920bd2ee1bcu},
      {"zeros", Bytes(70001, 0), 8266, 0x56f4b0308bf60631u},
      {"two letters", twoLetters(200000, 15), 37607, 0xceb7252550563fe8u},
      {"mixed runs", mixedRuns(200000, 16), 24372, 0x0c06cea9f680ef93u},
      {"block across the ring end", repeatedBlock(9000), 3076, 0x8e85b3f684986472u},
      {"ends in 18-byte match", endsInLongestMatch(2066), 2307, 0xd558423f7739eb61u},
  };
  for (const Case& c : cases) {
    const Bytes code = compress(c.in);
    EXPECT_EQ(code.size(), c.codeSize) << c.kind;
    EXPECT_EQ(digest(code), c.digest) << c.kind;
  }
}

TEST(Lzss, LargeInputsRoundTrip) {
  const std::size_t n = 10u << 20;
  for (const Bytes& in : {randomBytes(n, 1), textBytes(n, 2), recordBytes(n, 3)}) {
    const Bytes code = compress(in);
    const Bytes back = expand(code, n);
    ASSERT_EQ(back.size(), in.size());
    EXPECT_TRUE(back == in);
  }
  // Table data shrinks well; random data grows by nearly all its flag bytes.
  EXPECT_LT(compress(recordBytes(1 << 20, 3)).size(), (1u << 20) / 3);
  EXPECT_GT(compress(randomBytes(1 << 16, 8)).size(), maxCodeSize(1 << 16) - 100);
}

TEST(Lzss, ChunkingDoesNotChangeTheCode) {
  const Bytes in = recordBytes(50000, 6);
  const Bytes reference = compress(in);
  for (std::vector<std::size_t> pieces : {std::vector<std::size_t>{1}, {7, 1024, 3}, {4096}}) {
    PieceSource src(in, pieces);
    VectorSink sink;
    const Result r = encode(src, sink);
    EXPECT_EQ(r.status, Status::kOk);
    EXPECT_EQ(sink.bytes, reference);
    PieceSource codeSrc(reference, pieces);
    VectorSink out;
    EXPECT_EQ(decode(codeSrc, out).status, Status::kOk);
    EXPECT_EQ(out.bytes, in);
  }
}

TEST(Lzss, ReadAndWriteFailuresAreReported) {
  const Bytes in = textBytes(30000, 7);
  const Bytes code = compress(in);
  for (std::size_t failAt : {std::size_t{0}, std::size_t{10}, std::size_t{5000}}) {
    PieceSource src(in, {1000}, failAt);
    VectorSink sink;
    EXPECT_EQ(encode(src, sink).status, Status::kReadError) << failAt;
    PieceSource codeSrc(code, {1000}, failAt);
    VectorSink out;
    EXPECT_EQ(decode(codeSrc, out).status, Status::kReadError) << failAt;
  }
  for (std::size_t room : {std::size_t{0}, std::size_t{1500}}) {
    PieceSource src(in, {1000});
    VectorSink sink(room);
    EXPECT_EQ(encode(src, sink).status, Status::kWriteError);
    PieceSource codeSrc(code, {1000});
    VectorSink out(room);
    EXPECT_EQ(decode(codeSrc, out).status, Status::kWriteError);
    EXPECT_LE(out.bytes.size(), room);
  }
}

TEST(Lzss, SmallTargetsGetTheFirstPartOnly) {
  const Bytes in = recordBytes(5000, 2);
  const Bytes code = compress(in);
  for (std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{1024}, std::size_t{4999}}) {
    // One byte of guard after the target catches a write past it.
    Bytes out(cap + 1, 0xA5);
    const Result r = expandBytes(code.data(), code.size(), out.data(), cap);
    EXPECT_EQ(r.status, Status::kTargetFull);
    EXPECT_EQ(r.bytesOut, cap);
    EXPECT_EQ(out[cap], 0xA5);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(cap), in.begin()));

    if (cap >= code.size()) continue;
    Bytes codeOut(cap + 1, 0xA5);
    const Result c = compressBytes(in.data(), in.size(), codeOut.data(), cap);
    EXPECT_EQ(c.status, Status::kTargetFull);
    EXPECT_EQ(c.bytesOut, cap);
    EXPECT_EQ(codeOut[cap], 0xA5);
    EXPECT_TRUE(std::equal(codeOut.begin(), codeOut.begin() + static_cast<std::ptrdiff_t>(cap), code.begin()));
  }
  // An exact fit is not a shortfall.
  EXPECT_EQ(expand(code, in.size()), in);
}

TEST(Lzss, HostileCodeStaysInsideItsTarget) {
  // Every cut of a valid stream expands to a prefix of the original; a cut
  // inside a match or before an announced literal is reported.
  const Bytes in = textBytes(3000, 11);
  const Bytes code = compress(in);
  for (std::size_t cut = 0; cut < code.size(); ++cut) {
    Bytes part(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(cut));
    Bytes out(in.size());
    const Result r = expandBytes(part.data(), part.size(), out.data(), out.size());
    ASSERT_TRUE(r.status == Status::kOk || r.status == Status::kDamaged) << cut;
    ASSERT_LT(r.bytesOut, in.size());
    ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.bytesOut), in.begin())) << cut;
  }
  // Garbage decodes to something, within the target and the bound of
  // 18 bytes per 2 code bytes, and never past the target.
  for (std::uint32_t seed = 0; seed < 200; ++seed) {
    const Bytes junk = randomBytes(1 + seed * 13, seed);
    const std::size_t cap = (seed % 3 == 0) ? 100 : 10 * junk.size();
    Bytes out(cap + 1, 0x5A);
    const Result r = expandBytes(junk.data(), junk.size(), out.data(), cap);
    EXPECT_NE(r.status, Status::kWriteError);
    EXPECT_LE(r.bytesOut, std::min(cap, junk.size() * 9));
    EXPECT_EQ(out[cap], 0x5A);
  }
  // All matches, all from the highest window position: the largest growth.
  Bytes matches;
  for (int g = 0; g < 100; ++g) matches.insert(matches.end(), {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(expand(matches, 100 * 8 * 18).size(), 100u * 8 * 18);
}

}  // namespace
}  // namespace orb::lzss
