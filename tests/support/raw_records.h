// Tables whose record bytes a test writes itself: n blank records appended
// through the driver, then each record's bytes after the deletion byte
// handed to `fill` and written straight into the file. And the seed of a
// randomised test: ORB_TEST_SEED when set, else a fresh one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "host/api/api.h"

namespace orb::test {

inline std::uint32_t testSeed() {
  if (const char* s = std::getenv("ORB_TEST_SEED")) return static_cast<std::uint32_t>(std::atol(s));
  return std::random_device{}();
}

// `fill` receives the record number (1-based) and the record (recordLength
// bytes, blanks) to change in place; byte 0 is the deletion byte.
inline void writeRawRecords(const std::string& table, std::uint32_t n,
                            const std::function<void(std::uint32_t, std::string&)>& fill) {
  ASSERT_EQ(db::useArea("OBDBF", table), 0);
  for (std::uint32_t r = 0; r < n; ++r) ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::closeArea(), 0);
  std::fstream f(table + ".DBF", std::ios::in | std::ios::out | std::ios::binary);
  unsigned char h[12];
  f.read(reinterpret_cast<char*>(h), 12);
  const std::uint32_t headerLength = h[8] | h[9] << 8, recordLength = h[10] | h[11] << 8;
  for (std::uint32_t r = 1; r <= n; ++r) {
    std::string rec(recordLength, ' ');
    fill(r, rec);
    f.seekp(headerLength + (r - 1) * recordLength);
    f.write(rec.data(), static_cast<std::streamsize>(rec.size()));
  }
  ASSERT_TRUE(f.good());
}

}  // namespace orb::test
