// The range scan of each comparison.
//
// Every scan walks forward from a start key and stops at the first key not
// below a stop key, so a record is set for each key inside [start, stop).
// For "=" and the prefix rule of strings the stop is the incremented key:
// every key that begins with the value lies below it.
#include <cstring>
#include <set>

#include "optimizer/filter_build.h"

namespace orb::optimizer {

std::optional<std::string> incrementKey(const std::string& key) {
  std::string k = key;
  for (std::size_t i = k.size(); i-- > 0;) {
    if (static_cast<unsigned char>(k[i]) != 0xFF) {
      k[i] = static_cast<char>(static_cast<unsigned char>(k[i]) + 1);
      return k;
    }
    k[i] = '\0';
  }
  return std::nullopt;
}

int compareKey(std::string_view key, std::string_view sought) {
  // Bytes compare unsigned, as memcmp does.
  const std::size_t n = std::min(key.size(), sought.size());
  if (const int c = n ? std::memcmp(key.data(), sought.data(), n) : 0) return c < 0 ? -1 : 1;
  return sought.size() > key.size() ? -1 : 0;
}

namespace {

// One open scan, closed (position reset) however the scan ends.
class ScanGuard {
 public:
  ScanGuard(const AnalysisContext& ctx, const FilterTerm& term, bool useScopes)
      : scan_(*ctx.scan), result_(scan_.openScan(ctx.area, term.order, term.tag, useScopes, true)) {
    if (!result_) setLastError(kScanFailed);
  }
  ~ScanGuard() {
    if (result_) scan_.closeScanReset();
  }
  ScanGuard(const ScanGuard&) = delete;
  ScanGuard& operator=(const ScanGuard&) = delete;
  explicit operator bool() const { return result_ != nullptr; }

  [[nodiscard]] bool seek(std::string_view key) {
    if (scan_.seek(key, 0) == 0) return true;
    setLastError(kSeekFailed);
    return false;
  }
  [[nodiscard]] bool first() {
    if (scan_.first() == 0) return true;
    setLastError(kSeekFailed);
    return false;
  }
  // Sets the record of every key from the position up to (not including)
  // the first key not below `stop` (to the end without one).
  [[nodiscard]] bool fill(RecordBitmap& into, const std::optional<std::string>& stop) {
    while (!result_->eof) {
      if (stop && compareKey(scan_.currentKey(), *stop) >= 0) break;
      if (into.set(result_->recno) != 0) return false;
      if (scan_.step(1) != 0) break;
    }
    return true;
  }
  // Keys in [from, stop).
  [[nodiscard]] bool range(RecordBitmap& into, const std::optional<std::string>& from,
                           const std::optional<std::string>& stop) {
    if (!from) return true;  // starts past every key
    return seek(*from) && fill(into, stop);
  }

 private:
  ScanInterface& scan_;
  ScanResult* result_;
};

bool scanEqual(ScanGuard& scan, const std::string& key, RecordBitmap& into) {
  return scan.range(into, key, incrementKey(key));
}

// The value of the term's left operand, which must be a string.
Code leftString(const AnalysisContext& ctx, const FilterTerm& term, std::string& out) {
  Value v;
  if (const Code c = evaluateText(ctx, term.left, v)) return c;
  if (!v.isString()) return kTypeMismatch;
  out = v.asString();
  return kOk;
}

}  // namespace

std::int64_t termKeyCount(const AnalysisContext& ctx, const FilterTerm& term) {
  std::string low;
  std::optional<std::string> high;
  switch (term.op) {
    case kCmpBare:
    case kCmpEqual:
    case kCmpExact: low = term.lowKey; high = incrementKey(term.lowKey); break;
    case kCmpLess: high = term.lowKey; break;
    case kCmpLessEq: high = incrementKey(term.lowKey); break;
    case kCmpGreater: {
      const std::optional<std::string> from = incrementKey(term.lowKey);
      if (!from) return 0;
      low = *from;
      high = term.highKey;
      break;
    }
    case kCmpGreaterEq: low = term.lowKey; high = term.highKey; break;
    default: return -1;
  }
  if (term.op == kCmpLess && term.lowKey.empty()) return 0;
  return ctx.scan->keysInRange(ctx.area, term.order, term.tag, low, high);
}

int scanTerm(const AnalysisContext& ctx, const FilterTerm& term, RecordBitmap& into) {
  ScanGuard scan(ctx, term, term.op == kCmpEveryKey);
  if (!scan) return -1;
  bool ok = true;
  switch (term.op) {
    case kCmpExact:
      if (term.keyType == kKeyCharacter && !term.namesOrder) {
        std::string left;
        if (const Code c = leftString(ctx, term, left)) {
          setLastError(c == kNoCompile ? kTypeMismatch : c);
          return -1;
        }
        if (left.size() != term.lowKey.size()) return 0;  // == of strings of other lengths: no record
      }
      ok = scanEqual(scan, term.lowKey, into);
      break;
    case kCmpBare:
    case kCmpEqual:
      ok = scanEqual(scan, term.lowKey, into);
      break;
    case kCmpNotEqual:
      if (term.optionFlags) {
        ok = scanEqual(scan, term.lowKey, into) && into.invert(ctx.recordCount) != kJoinFailed;
      } else {
        ok = scan.first() && scan.fill(into, term.lowKey) && scan.range(into, incrementKey(term.lowKey), std::nullopt);
      }
      break;
    case kCmpLess:
      ok = scan.first() && scan.fill(into, term.lowKey);
      break;
    case kCmpLessEq:
      ok = scan.first() && scan.fill(into, incrementKey(term.lowKey));
      break;
    case kCmpGreater:
      ok = scan.range(into, incrementKey(term.lowKey), term.highKey);
      break;
    case kCmpGreaterEq:
      ok = scan.range(into, term.lowKey, term.highKey);
      break;
    case kCmpContained: {
      std::string left;
      if (const Code c = leftString(ctx, term, left)) {
        setLastError(c);
        return -1;
      }
      const std::string& right = term.lowKey;
      std::set<std::string> pieces;
      if (left.empty()) {
        pieces.insert(std::string());  // "" is in every string
      } else {
        for (std::size_t i = 0; i + left.size() <= right.size(); ++i) pieces.insert(right.substr(i, left.size()));
      }
      for (const std::string& piece : pieces)
        if (!(ok = scanEqual(scan, piece, into))) break;
      break;
    }
    case kCmpEveryKey:
      ok = scan.first() && scan.fill(into, std::nullopt);
      break;
    default:
      setLastError(kNotOptimizable);
      return -1;
  }
  return ok ? 0 : -1;
}

}  // namespace orb::optimizer
