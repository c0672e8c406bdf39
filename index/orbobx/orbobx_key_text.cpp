// The normal form of key and condition texts, as tags are compared by.
#include "host/core/text.h"
#include "index/orbobx/orbobx.h"

namespace orb::orbobx {

std::string normaliseExpression(std::string_view text) {
  std::string out;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      out += c;
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == ' ') {
      if (out.empty() || out.back() != ' ') out += ' ';
    } else {
      out += upperChar(c);
    }
  }
  return out;
}

}  // namespace orb::orbobx
