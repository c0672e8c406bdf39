// The string form of the table cipher: a whole string enciphered as one
// piece, its keystream started afresh.
//
// Its key differs from a table's: with a password the key is the password's
// own first 8 bytes, zero-padded (rawKey), not the derived table key, so a
// string enciphered with password P does not decipher with the table key of
// P. Without a password the work area's table key serves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypt/table_cipher.h"

namespace orb::crypt {

// The key for the string functions: rawKey(*password) when a password is
// given, else *areaKey when there is a work area, else none (the caller's
// answer is then an empty string).
std::optional<Key> stringKey(std::optional<std::string_view> password, const Key* areaKey);

// `text` enciphered or deciphered with `key`; the same length.
std::string encipherString(std::string_view text, const Key& key);
std::string decipherString(std::string_view text, const Key& key);

}  // namespace orb::crypt
