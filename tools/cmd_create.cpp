// orbtool create TABLE [--memo obt|dbt|fpt] [--block-size N] NAME:TYPE:LEN[:DEC]...:
// a new, empty table; with memo fields, its memo file in the format asked
// for (OBT by default).
#include <cstdio>

#include "host/api.h"
#include "host/error.h"
#include "memo/memo_settings.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"create", "create TABLE [--memo obt|dbt|fpt] [--block-size N] NAME:TYPE:LEN[:DEC]...",
                       "create an empty table (types C N F D L M)", nullptr};

bool parseNumber(const std::string& s, std::uint16_t& out) {
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long v = std::stoul(s);
  if (v > 65535) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

int run(const std::vector<std::string>& all) {
  memo::Settings memoSettings;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == "--memo" && i + 1 < all.size()) {
      const std::string kind = all[++i];
      if (kind == "obt") memoSettings.createFormat = memo::Format::kObt;
      else if (kind == "dbt") memoSettings.createFormat = memo::Format::kDbt;
      else if (kind == "fpt") memoSettings.createFormat = memo::Format::kFpt;
      else return usageError(kCommand, "bad memo format " + kind);
    } else if (all[i] == "--block-size" && i + 1 < all.size()) {
      std::uint16_t size = 0;
      if (!parseNumber(all[++i], size) || size < memo::kMinBlockSize || size > memo::kMaxBlockSize)
        return usageError(kCommand, "bad block size " + all[i]);
      memoSettings.blockSize = size;
    } else {
      args.push_back(all[i]);
    }
  }
  if (args.size() < 2) return usageError(kCommand);
  memo::settings() = memoSettings;
  std::vector<FieldInfo> fields;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = args[i].find(':', start);
      parts.push_back(args[i].substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 4 || parts[0].empty() || parts[0].size() > 10 || parts[1].size() != 1)
      return usageError(kCommand, "bad field " + args[i]);
    const char type = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
    std::uint16_t width = 0, decimals = 0;
    if (parts.size() >= 3 && !parseNumber(parts[2], width)) return usageError(kCommand, "bad width in " + args[i]);
    if (parts.size() == 4 && !parseNumber(parts[3], decimals)) return usageError(kCommand, "bad decimals in " + args[i]);
    if (std::string("CNFDLM").find(type) == std::string::npos) return usageError(kCommand, "bad type in " + args[i]);
    if ((type == 'C' || type == 'N' || type == 'F') && width == 0) return usageError(kCommand, "missing width in " + args[i]);
    if ((type == 'N' || type == 'F') && (width > 255 || decimals >= width)) return usageError(kCommand, "bad numeric size in " + args[i]);
    fields.push_back(db::field(parts[0], type, width, decimals));
  }
  ErrorCapture errors;
  const ErrCode rc = db::createTable(args[0], fields, tableDriver());
  if (rc != 0) return failure("cannot create " + args[0] + errors.suffix());
  return 0;
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool
