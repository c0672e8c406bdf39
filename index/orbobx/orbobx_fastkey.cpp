#include "index/orbobx/orbobx_fastkey.h"

#include <algorithm>
#include <cstring>

#include "driver/trigger_dispatch.h"
#include "host/expr/expr.h"
#include "host/core/text.h"

namespace orb::orbobx {

namespace {

// Recursive descent over the normalised text: sum := term ('+' term)*,
// term := NAME | UPPER '(' sum ')'. Fields are found by exact name.
class Matcher {
 public:
  Matcher(const WorkArea* a, std::string_view s) : a_(a), s_(s) {}
  bool whole(std::vector<FastKey::Segment>& out, std::vector<std::uint16_t>& fields) {
    if (!sum(false, 0, out, fields)) return false;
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
  bool sum(bool up, int depth, std::vector<FastKey::Segment>& out, std::vector<std::uint16_t>& fields) {
    do {
      if (!term(up, depth, out, fields)) return false;
    } while (eat('+'));
    return true;
  }
  bool term(bool up, int depth, std::vector<FastKey::Segment>& out, std::vector<std::uint16_t>& fields) {
    std::string_view n = name();
    if (n.empty()) return false;
    if (eat('(')) {
      if (n != "UPPER" || depth >= 8) return false;
      return sum(true, depth + 1, out, fields) && eat(')');
    }
    for (std::uint16_t f = 0; f < a_->fieldCount && f < a_->fields.size(); ++f) {
      if (a_->fields[f].name != n) continue;
      if (f >= a_->fieldOffsets.size()) return false;
      out.push_back({a_->fieldOffsets[f], a_->fields[f].width, up});
      fields.push_back(f);
      return true;
    }
    return false;
  }

  const WorkArea* a_;
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

FastKey recogniseKey(const WorkArea* a, std::string_view keyText, const Value& block) {
  FastKey k;
  std::vector<FastKey::Segment> segs;
  std::vector<std::uint16_t> fields;
  if (!Matcher(a, keyText).whole(segs, fields) || segs.empty()) return k;
  // The compiled block must read exactly these fields of this area (the
  // names did not resolve to variables, another area or something else).
  std::vector<std::uint16_t> distinct;
  for (std::uint16_t f : fields)
    if (std::find(distinct.begin(), distinct.end(), f) == distinct.end()) distinct.push_back(f);
  if (expr::fieldDependencies(block) != distinct) return k;
  bool allCharacter = true;
  for (std::uint16_t f : fields) allCharacter = allCharacter && a->fields[f].type == kFieldCharacter;
  if (allCharacter) {
    k.kind = FastKey::kCharacter;
  } else if (fields.size() == 1 && !segs[0].upper && a->fields[fields[0]].type == kFieldLogical &&
             segs[0].width >= 1) {
    k.kind = FastKey::kLogical;  // UPPER() of a logical is a type error: not here
  } else {
    return k;
  }
  k.firstField = fields[0];
  for (const FastKey::Segment& s : segs) k.recordEnd = std::max<std::uint32_t>(k.recordEnd, s.offset + s.width);
  k.segments = std::move(segs);
  return k;
}

bool fieldsReadAsStored(const WorkArea* a) { return !a->triggersActive || !driver::triggerDispatcherInstalled(); }

void buildFastKey(const FastKey& k, const std::uint8_t* record, std::uint8_t* out, std::uint32_t L) {
  std::uint32_t pos = 0;
  if (k.kind == FastKey::kLogical) {
    const std::uint8_t c = record[k.segments[0].offset];
    if (L > 0) out[pos++] = (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 'T' : 'F';
  } else {
    for (const FastKey::Segment& s : k.segments) {
      const std::uint32_t n = std::min<std::uint32_t>(s.width, L - pos);
      std::memcpy(out + pos, record + s.offset, n);
      if (s.upper)
        for (std::uint32_t i = pos; i < pos + n; ++i)
          out[i] = static_cast<std::uint8_t>(upperChar(static_cast<char>(out[i])));
      pos += n;
      if (pos == L) break;
    }
  }
  if (pos < L) std::memset(out + pos, ' ', L - pos);
}

}  // namespace orb::orbobx
