#include "crypt/lzss.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace orb::lzss {
namespace {

constexpr unsigned kN = kWindowSize;
constexpr unsigned kF = kMaxMatch;
constexpr unsigned kMask = kN - 1;
constexpr std::uint16_t kNil = kN;  // tree value for an absent node

// Reads a source a chunk at a time. next() gives the next byte or -1 at the
// end; a read failure also ends the data and is remembered.
class ChunkReader {
 public:
  explicit ChunkReader(ByteSource& source) : source_(source) {}

  int next() {
    if (pos_ == end_ && !refill()) return -1;
    ++taken_;
    return buf_[pos_++];
  }
  bool failed() const { return failed_; }
  std::uint64_t taken() const { return taken_; }

 private:
  bool refill() {
    if (ended_) return false;
    const std::int64_t got = source_.read(buf_, sizeof buf_);
    if (got <= 0 || got > static_cast<std::int64_t>(sizeof buf_)) {
      ended_ = true;
      failed_ = got != 0;
      return false;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
  }

  ByteSource& source_;
  std::uint8_t buf_[kChunkBytes];
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t taken_ = 0;
  bool ended_ = false, failed_ = false;
};

// Collects output and hands it to the sink a chunk at a time. Once a write
// fails every later put is refused.
class ChunkWriter {
 public:
  explicit ChunkWriter(ByteSink& sink) : sink_(sink) {}

  bool put(const std::uint8_t* p, std::size_t n) {
    if (failed_) return false;
    while (n > 0) {
      const std::size_t part = std::min(n, sizeof buf_ - used_);
      std::memcpy(buf_ + used_, p, part);
      used_ += part;
      p += part;
      n -= part;
      if (used_ == sizeof buf_ && !flush()) return false;
    }
    return true;
  }
  bool put(std::uint8_t c) {
    if (failed_) return false;
    buf_[used_++] = c;
    return used_ < sizeof buf_ || flush();
  }
  bool flush() {
    if (failed_) return false;
    if (used_ > 0 && !sink_.write(buf_, used_)) {
      failed_ = true;
      return false;
    }
    written_ += used_;
    used_ = 0;
    return true;
  }
  std::uint64_t written() const { return written_; }

 private:
  ByteSink& sink_;
  std::uint8_t buf_[kChunkBytes];
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  bool failed_ = false;
};

// Bytes 1..8 and 9..16 of a string as big-endian words: words compare as
// their bytes do, and the first differing byte is the highest differing one.
struct Words {
  std::uint64_t hi, lo;
};

std::uint64_t bigEndianWord(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

Words wordsOf(const std::uint8_t* s) { return Words{bigEndianWord(s + 1), bigEndianWord(s + 9)}; }

// The encoder's window and match tree. Every string of kF bytes that starts
// at a window position is a node keyed by its bytes; son[kN + 1 + c][1] is
// the root of the tree of strings that start with byte c. son[p][0] is the
// left (smaller) child, son[p][1] the right one; kNil marks an absent node.
// The window is followed by a copy of its first kF - 1 bytes so that a
// string starting near its end can be compared without wrapping.
struct Tree {
  std::uint8_t text[kN + kF - 1] = {};
  std::uint16_t son[kN + 257][2];
  std::uint16_t dad[kN + 1];
  std::uint64_t head[kN + 1];  // bytes 1..8 of each node's string, as wordsOf() gives them
  unsigned matchPosition = 0;
  unsigned matchLength = 0;

  Tree() {
    for (unsigned i = kN + 1; i <= kN + 256; ++i) son[i][1] = kNil;
    for (unsigned i = 0; i < kN; ++i) dad[i] = kNil;
    son[kNil][0] = son[kNil][1] = kNil;
    head[kNil] = 0;
  }

  // Inserts the string at r and leaves the longest match for it in
  // matchPosition / matchLength (ties keep the node met first). A node
  // whose string equals r's in all kF bytes is replaced by r.
  void insert(unsigned r) {
    static_assert(kF == 18, "two words and one byte after byte 0");
    const std::uint8_t* key = &text[r];
    const Words k = wordsOf(key);
    head[r] = k.hi;
    son[r][0] = son[r][1] = kNil;
    unsigned p = kN + 1 + key[0];
    unsigned dir = 1;
    unsigned best = 0, bestPosition = 0;
    // The walk is a chain of dependent loads. To shorten it, the head words
    // and children of both children of the node being compared are read
    // before the compare decides between them. kNil's own row holds kNil
    // children, so reading past a leaf stays inside the tree.
    unsigned q = son[p][dir];
    if (q != kNil) {
      p = q;
      std::uint64_t h = head[p];
      unsigned left = son[p][0], right = son[p][1];
      for (;;) {
        const std::uint64_t leftHead = head[left], rightHead = head[right];
        const unsigned leftLeft = son[left][0], leftRight = son[left][1];
        const unsigned rightLeft = son[right][0], rightRight = son[right][1];
        const std::uint64_t x = k.hi ^ h;
        unsigned i;
        if (x != 0) {
          i = 1 + static_cast<unsigned>(std::countl_zero(x)) / 8;
          dir = k.hi > h;
        } else {
          const std::uint64_t lo = bigEndianWord(&text[p + 9]);
          const std::uint64_t y = k.lo ^ lo;
          if (y != 0) {
            i = 9 + static_cast<unsigned>(std::countl_zero(y)) / 8;
            dir = k.lo > lo;
          } else {
            const std::uint8_t k17 = key[17], w17 = text[p + 17];
            i = k17 == w17 ? kF : 17;
            dir = k17 > w17;
          }
        }
        bestPosition = i > best ? p : bestPosition;
        best = i > best ? i : best;
        if (i >= kF) break;
        q = dir ? right : left;
        if (q == kNil) break;
        p = q;
        h = dir ? rightHead : leftHead;
        left = dir ? rightLeft : leftLeft;
        right = dir ? rightRight : leftRight;
      }
    }
    matchPosition = bestPosition;
    matchLength = best;
    if (q == kNil) {
      son[p][dir] = static_cast<std::uint16_t>(r);
      dad[r] = static_cast<std::uint16_t>(p);
      return;
    }
    // Replace p by r.
    const std::uint16_t r16 = static_cast<std::uint16_t>(r);
    dad[r] = dad[p];
    son[r][0] = son[p][0];
    son[r][1] = son[p][1];
    dad[son[p][0]] = r16;
    dad[son[p][1]] = r16;
    son[dad[p]][son[dad[p]][1] == p] = r16;
    dad[p] = kNil;
  }

  void remove(unsigned p) {
    if (dad[p] == kNil) return;
    unsigned q;
    if (son[p][1] == kNil) {
      q = son[p][0];
    } else if (son[p][0] == kNil) {
      q = son[p][1];
    } else {
      q = son[p][0];
      if (son[q][1] != kNil) {
        do q = son[q][1];
        while (son[q][1] != kNil);
        son[dad[q]][1] = son[q][0];
        dad[son[q][0]] = dad[q];
        son[q][0] = son[p][0];
        dad[son[p][0]] = static_cast<std::uint16_t>(q);
      }
      son[q][1] = son[p][1];
      dad[son[p][1]] = static_cast<std::uint16_t>(q);
    }
    dad[q] = dad[p];
    son[dad[p]][son[dad[p]][1] == p] = static_cast<std::uint16_t>(q);
    dad[p] = kNil;
  }
};

Result finish(Status status, const ChunkReader& in, const ChunkWriter& out) {
  return Result{status, in.taken(), out.written()};
}

// A sink over caller storage: takes what fits and then refuses.
class SpanSink : public ByteSink {
 public:
  SpanSink(std::uint8_t* dst, std::size_t capacity) : dst_(dst), capacity_(capacity) {}
  bool write(const std::uint8_t* buf, std::size_t n) override {
    const std::size_t part = std::min(n, capacity_ - used_);
    if (part > 0) std::memcpy(dst_ + used_, buf, part);
    used_ += part;
    overflowed_ = overflowed_ || part < n;
    return part == n;
  }
  std::size_t used() const { return used_; }
  bool overflowed() const { return overflowed_; }

 private:
  std::uint8_t* dst_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  bool overflowed_ = false;
};

class SpanSource : public ByteSource {
 public:
  SpanSource(const std::uint8_t* src, std::size_t n) : src_(src), left_(n) {}
  std::int64_t read(std::uint8_t* buf, std::size_t n) override {
    const std::size_t part = std::min(n, left_);
    if (part > 0) std::memcpy(buf, src_, part);
    src_ += part;
    left_ -= part;
    return static_cast<std::int64_t>(part);
  }

 private:
  const std::uint8_t* src_;
  std::size_t left_;
};

// The string forms: the sink's refusal is the caller's storage running out.
Result spanResult(Result r, const SpanSink& sink) {
  if (r.status == Status::kWriteError && sink.overflowed()) r.status = Status::kTargetFull;
  r.bytesOut = sink.used();
  return r;
}

}  // namespace

Result encode(ByteSource& source, ByteSink& sink) {
  auto tree = std::unique_ptr<Tree>(new (std::nothrow) Tree);
  auto in = std::unique_ptr<ChunkReader>(new (std::nothrow) ChunkReader(source));
  auto out = std::unique_ptr<ChunkWriter>(new (std::nothrow) ChunkWriter(sink));
  if (!tree || !in || !out) return Result{Status::kNoMemory, 0, 0};
  std::uint8_t* text = tree->text;

  unsigned s = 0;               // oldest window position, next to be overwritten
  unsigned r = kStartPosition;  // start of the look-ahead
  std::memset(text, kWindowFill, kStartPosition);
  unsigned len = 0;  // bytes in the look-ahead
  for (int c; len < kF && (c = in->next()) >= 0; ++len) text[r + len] = static_cast<std::uint8_t>(c);
  if (in->failed()) return finish(Status::kReadError, *in, *out);
  if (len == 0) return finish(Status::kOk, *in, *out);
  for (unsigned i = 1; i <= kF; ++i) tree->insert(r - i);
  tree->insert(r);

  std::uint8_t group[1 + 8 * 2];  // flag byte and up to eight items
  unsigned groupLen = 1;
  std::uint8_t mask = 1;
  group[0] = 0;
  do {
    unsigned matchLength = std::min(tree->matchLength, len);
    if (matchLength <= kThreshold) {
      matchLength = 1;
      group[0] |= mask;
      group[groupLen++] = text[r];
    } else {
      const unsigned p = tree->matchPosition;
      group[groupLen++] = static_cast<std::uint8_t>(p);
      group[groupLen++] = static_cast<std::uint8_t>(((p >> 4) & 0xF0) | (matchLength - (kThreshold + 1)));
    }
    mask = static_cast<std::uint8_t>(mask << 1);
    if (mask == 0) {
      if (!out->put(group, groupLen)) return finish(Status::kWriteError, *in, *out);
      group[0] = 0;
      groupLen = 1;
      mask = 1;
    }
    unsigned i = 0;
    for (int c; i < matchLength && (c = in->next()) >= 0; ++i) {
      tree->remove(s);
      text[s] = static_cast<std::uint8_t>(c);
      if (s < kF - 1) text[s + kN] = static_cast<std::uint8_t>(c);
      s = (s + 1) & kMask;
      r = (r + 1) & kMask;
      tree->insert(r);
    }
    if (in->failed()) return finish(Status::kReadError, *in, *out);
    for (; i < matchLength; ++i) {
      tree->remove(s);
      s = (s + 1) & kMask;
      r = (r + 1) & kMask;
      if (--len) tree->insert(r);
    }
  } while (len > 0);
  if (groupLen > 1 && !out->put(group, groupLen)) return finish(Status::kWriteError, *in, *out);
  if (!out->flush()) return finish(Status::kWriteError, *in, *out);
  return finish(Status::kOk, *in, *out);
}

Result decode(ByteSource& source, ByteSink& sink, std::uint64_t limit) {
  struct Work {
    std::uint8_t window[kN] = {};
    ChunkReader in;
    ChunkWriter out;
    Work(ByteSource& s, ByteSink& k) : in(s), out(k) {}
  };
  auto work = std::unique_ptr<Work>(new (std::nothrow) Work(source, sink));
  if (!work) return Result{Status::kNoMemory, 0, 0};
  std::uint8_t* window = work->window;
  ChunkReader& in = work->in;
  ChunkWriter& out = work->out;
  std::memset(window, kWindowFill, kStartPosition);

  unsigned r = kStartPosition;
  std::uint64_t room = limit;
  Status status = Status::kOk;
  for (;;) {
    const int flags = in.next();
    if (flags < 0) break;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (flags & (1u << bit)) {
        const int c = in.next();
        if (c < 0) {
          status = Status::kDamaged;  // a literal announced but missing
          goto done;
        }
        if (room == 0) {
          status = Status::kTargetFull;
          goto done;
        }
        --room;
        window[r] = static_cast<std::uint8_t>(c);
        r = (r + 1) & kMask;
        if (!out.put(static_cast<std::uint8_t>(c))) {
          status = Status::kWriteError;
          goto done;
        }
      } else {
        const int b0 = in.next();
        if (b0 < 0) goto done;  // the unused items of the last group
        const int b1 = in.next();
        if (b1 < 0) {
          status = Status::kDamaged;  // a match cut in half
          goto done;
        }
        unsigned p = static_cast<unsigned>(b0) | ((static_cast<unsigned>(b1) & 0xF0u) << 4);
        const unsigned length = (static_cast<unsigned>(b1) & 0x0Fu) + kThreshold + 1;
        for (unsigned k = 0; k < length; ++k) {
          if (room == 0) {
            status = Status::kTargetFull;
            goto done;
          }
          --room;
          const std::uint8_t c = window[p & kMask];
          ++p;
          window[r] = c;
          r = (r + 1) & kMask;
          if (!out.put(c)) {
            status = Status::kWriteError;
            goto done;
          }
        }
      }
    }
  }
done:
  // A read failure ends the data early: what looks like a cut is the failure.
  if (in.failed() && (status == Status::kOk || status == Status::kDamaged)) status = Status::kReadError;
  if (!out.flush() && status == Status::kOk) status = Status::kWriteError;
  return finish(status, in, out);
}

Result compressBytes(const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t capacity) {
  SpanSource source(src, n);
  SpanSink sink(dst, capacity);
  return spanResult(encode(source, sink), sink);
}

Result expandBytes(const std::uint8_t* code, std::size_t n, std::uint8_t* dst, std::size_t capacity) {
  SpanSource source(code, n);
  SpanSink sink(dst, capacity);
  return spanResult(decode(source, sink, capacity), sink);
}

}  // namespace orb::lzss
