/*
 * Runs the table cipher in place over a copy of the text, so the caller's string stays unchanged
 * and the length is kept.
 */
#include "crypt/string_cipher.h"

namespace orb::crypt {
namespace {

using Primitive = void (*)(const std::uint8_t*, std::uint8_t*, const Key&, std::size_t);

std::string apply(Primitive op, std::string_view text, const Key& key) {
  std::string out(text);
  auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
  op(bytes, bytes, key, out.size());
  return out;
}

}  // namespace

std::optional<Key> stringKey(std::optional<std::string_view> password, const Key* areaKey) {
  // An empty password still counts as given, so the area key is not used then.
  if (password) return rawKey(*password);
  if (areaKey) return *areaKey;
  return std::nullopt;
}

std::string encipherString(std::string_view text, const Key& key) { return apply(encipher, text, key); }

std::string decipherString(std::string_view text, const Key& key) { return apply(decipher, text, key); }

}  // namespace orb::crypt
