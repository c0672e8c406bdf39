#include "index/orbobx/orbobx_fastkey.h"

#include <algorithm>
#include <cstring>

#include "driver/trigger_dispatch.h"
#include "host/expr/expr.h"
#include "host/core/number_format.h"
#include "host/core/text.h"

namespace orb::orbobx {

namespace {

// Widest STR() the fast path writes (the evaluator allows up to 1024).
constexpr std::int64_t kMaxStrWidth = 255;

bool isNumberField(const FieldInfo& f) {
  return f.type == kFieldNumeric || f.type == kFieldInteger || (f.type == kFieldFloatBase && f.subType == 'F');
}

// A recognised piece of the key: its segment, the field it reads, and
// whether it is a field named alone (the only form a logical key takes).
struct Piece {
  FastKey::Segment seg;
  std::uint16_t field = 0;
  bool bare = false;
  bool upperApplied = false;
};

// Recursive descent over the normalised text:
//   sum   := term ('+' term)*
//   term  := NAME | UPPER '(' sum ')' | DTOS '(' NAME ')'
//          | STR '(' NAME ',' INT [',' INT] ')'
//          | SUBSTR '(' piece ',' INT [',' INT] ')' | LEFT '(' piece ',' INT ')'
//   piece := NAME | UPPER '(' piece ')'        (one character field)
// Fields are found by exact name; what a function's arguments must be and
// what it yields follow the library's STR, SUBSTR and LEFT.
class Matcher {
 public:
  Matcher(const WorkArea* a, std::string_view s) : a_(a), s_(s) {}
  bool whole(std::vector<Piece>& out) {
    if (!sum(0, out)) return false;
    skipSpace();
    return i_ == s_.size();
  }

 private:
  void skipSpace() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }
  bool eat(char c) {
    skipSpace();
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  std::string_view name() {
    skipSpace();
    std::size_t b = i_;
    auto isName = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    if (i_ < s_.size() && s_[i_] >= 'A' && s_[i_] <= 'Z')
      while (i_ < s_.size() && isName(s_[i_])) ++i_;
    return s_.substr(b, i_ - b);
  }
  // A non-negative integer literal (digits only).
  bool integer(std::int64_t& v) {
    skipSpace();
    std::size_t b = i_;
    v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9' && i_ - b < 9) v = v * 10 + (s_[i_++] - '0');
    return i_ > b && (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9');
  }
  const FieldInfo* field(std::string_view n, std::uint16_t& index) {
    for (std::uint16_t f = 0; f < a_->fieldCount && f < a_->fields.size(); ++f) {
      if (a_->fields[f].name != n) continue;
      if (f >= a_->fieldOffsets.size()) return nullptr;
      // A field that may be null is null by a bit outside its bytes.
      if (a_->fields[f].flags & kFieldFlagNullable) return nullptr;
      index = f;
      return &a_->fields[f];
    }
    return nullptr;
  }
  bool sum(int depth, std::vector<Piece>& out) {
    do {
      if (!term(depth, out)) return false;
    } while (eat('+'));
    return true;
  }
  bool term(int depth, std::vector<Piece>& out) {
    std::string_view n = name();
    if (n.empty() || depth >= 8) return false;
    if (!eat('(')) {
      Piece p;
      const FieldInfo* f = field(n, p.field);
      if (!f) return false;
      p.seg = {a_->fieldOffsets[p.field], f->width, FastKey::kCopy};
      p.bare = true;
      out.push_back(p);
      return true;
    }
    if (n == "UPPER") {
      const std::size_t from = out.size();
      if (!sum(depth + 1, out) || !eat(')')) return false;
      for (std::size_t i = from; i < out.size(); ++i) {
        out[i].upperApplied = true;
        out[i].bare = false;
        if (out[i].seg.op == FastKey::kCopy) out[i].seg.op = FastKey::kUpper;
      }
      return true;
    }
    Piece p;
    if (n == "DTOS") {
      const FieldInfo* f = field(name(), p.field);
      if (!f || f->type != kFieldDate || f->width < 8 || !eat(')')) return false;
      p.seg = {a_->fieldOffsets[p.field], 8, FastKey::kDtos};
    } else if (n == "STR") {
      const FieldInfo* f = field(name(), p.field);
      std::int64_t width = 0, dec = 0;
      if (!f || !isNumberField(*f) || f->width == 0 || !eat(',') || !integer(width) || width == 0) return false;
      const bool haveDec = eat(',');
      if ((haveDec && !integer(dec)) || !eat(')') || width > kMaxStrWidth) return false;
      if (!haveDec) dec = 0;
      dec = std::min<std::int64_t>(dec, 250);
      if (dec > 0 && dec >= width - 1) dec = std::max<std::int64_t>(0, width - 2);
      p.seg = {a_->fieldOffsets[p.field], f->width, FastKey::kStr, static_cast<std::uint16_t>(width),
               static_cast<std::uint16_t>(dec)};
    } else if (n == "SUBSTR" || n == "LEFT") {
      if (!piece(depth + 1, p) || !eat(',')) return false;
      const std::int64_t len = p.seg.width;
      std::int64_t start = 0, count = 0;
      if (n == "LEFT") {
        if (!integer(count)) return false;
      } else {
        if (!integer(start)) return false;
        if (start > 0) start -= 1;
        start = std::min(start, len);
        count = len - start;
        if (eat(',') && !integer(count)) return false;
      }
      if (!eat(')')) return false;
      count = std::clamp<std::int64_t>(count, 0, len - start);
      p.seg.offset = static_cast<std::uint16_t>(p.seg.offset + start);
      p.seg.width = static_cast<std::uint16_t>(count);
    } else {
      return false;
    }
    out.push_back(p);
    return true;
  }
  // One character field, optionally upper-cased, as a function's text argument.
  bool piece(int depth, Piece& p) {
    std::string_view n = name();
    if (n.empty() || depth >= 8) return false;
    if (n == "UPPER" && eat('(')) {
      if (!piece(depth + 1, p) || !eat(')')) return false;
      p.seg.op = FastKey::kUpper;
      p.upperApplied = true;
      return true;
    }
    const FieldInfo* f = field(n, p.field);
    if (!f || f->type != kFieldCharacter || eat('(')) return false;
    p.seg = {a_->fieldOffsets[p.field], f->width, FastKey::kCopy};
    return true;
  }

  const WorkArea* a_;
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

FastKey recogniseKey(const WorkArea* a, std::string_view keyText, const Value& block) {
  FastKey k;
  std::vector<Piece> pieces;
  if (!Matcher(a, keyText).whole(pieces) || pieces.empty()) return k;
  // The compiled block must read exactly these fields of this area (the
  // names did not resolve to variables, another area or something else).
  std::vector<std::uint16_t> distinct;
  for (const Piece& p : pieces)
    if (std::find(distinct.begin(), distinct.end(), p.field) == distinct.end()) distinct.push_back(p.field);
  if (expr::fieldDependencies(block) != distinct) return k;
  // A field named alone (or upper-cased) must be a character field; a
  // logical field may only be the whole key.
  bool character = true;
  for (const Piece& p : pieces)
    if (p.seg.op == FastKey::kCopy || p.seg.op == FastKey::kUpper)
      character = character && a->fields[p.field].type == kFieldCharacter;
  if (character) {
    k.kind = FastKey::kCharacter;
  } else if (pieces.size() == 1 && pieces[0].bare && a->fields[pieces[0].field].type == kFieldLogical &&
             pieces[0].seg.width >= 1) {
    k.kind = FastKey::kLogical;  // UPPER() of a logical is a type error: not here
  } else {
    return k;
  }
  k.firstField = pieces[0].field;
  for (const Piece& p : pieces) {
    k.recordEnd = std::max<std::uint32_t>(k.recordEnd, p.seg.offset + p.seg.width);
    k.segments.push_back(p.seg);
  }
  return k;
}

bool fieldsReadAsStored(const WorkArea* a) { return !a->triggersActive || !driver::triggerDispatcherInstalled(); }

void buildFastKey(const FastKey& k, const std::uint8_t* record, std::uint8_t* out, std::uint32_t L) {
  std::uint32_t pos = 0;
  if (k.kind == FastKey::kLogical) {
    const std::uint8_t c = record[k.segments[0].offset];
    if (L > 0) out[pos++] = (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 'T' : 'F';
  }
  for (std::size_t i = 0; k.kind == FastKey::kCharacter && i < k.segments.size() && pos < L; ++i) {
    const FastKey::Segment& s = k.segments[i];
    const std::uint8_t* from = record + s.offset;
    std::uint8_t* to = out + pos;
    const std::uint32_t room = L - pos;
    switch (s.op) {
      case FastKey::kCopy:
      case FastKey::kUpper: {
        const std::uint32_t n = std::min<std::uint32_t>(s.width, room);
        std::memcpy(to, from, n);
        if (s.op == FastKey::kUpper)
          for (std::uint32_t j = 0; j < n; ++j) to[j] = static_cast<std::uint8_t>(upperChar(static_cast<char>(to[j])));
        pos += n;
        break;
      }
      case FastKey::kDtos: {
        // The digits of a valid date read back unchanged; anything else is
        // the empty date, whose digits are blanks.
        const auto* digits = reinterpret_cast<const char*>(from);
        const bool valid = julianFromDigits(std::string_view(digits, 8)) != 0;
        const std::uint32_t n = std::min<std::uint32_t>(8, room);
        if (valid) std::memcpy(to, from, n);
        else std::memset(to, ' ', n);
        pos += n;
        break;
      }
      case FastKey::kStr: {
        const double v = parseNumber(std::string_view(reinterpret_cast<const char*>(from), s.width));
        if (s.strWidth <= room) {
          pos += static_cast<std::uint32_t>(formatNumberTo(v, s.strWidth, s.strDecimals, reinterpret_cast<char*>(to)));
        } else {
          char text[kMaxStrWidth];
          (void)formatNumberTo(v, s.strWidth, s.strDecimals, text);
          std::memcpy(to, text, room);
          pos += room;
        }
        break;
      }
    }
  }
  if (pos < L) std::memset(out + pos, ' ', L - pos);
}

}  // namespace orb::orbobx
