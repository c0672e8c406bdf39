// The hostile-file harnesses shared by the table fuzz targets (dbf_fuzz,
// obx_fuzz) and by the corpus test that runs their seed files in the normal
// test run. Each takes arbitrary bytes, writes them as a file into a private
// scratch directory and reads it every way a program would. Whatever the
// bytes, the calls must return: errors go to a handler that declines them,
// fatal internal errors to a hook that counts them and returns.
//
// Both return the number of problems they saw themselves (0 when the reader
// behaved): a file that reading changed, a result that contradicts itself.
// Crashes, hangs and sanitizer reports are the fuzzer's to catch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orb::fuzz {

// The bytes as a table FD.DBF, opened through OBDBF exclusive, then shared,
// then read-only, then through ORBOBX read-only (no index); every field of
// every record is read forwards and backwards (a bounded number of steps
// each way).
int runDbf(const std::uint8_t* data, std::size_t size);

// A small valid table with a multi-tag structural index; byte 0 of the
// input chooses what the rest becomes:
//   bit 0 clear  the rest is the whole structural FZ.OBX;
//   bit 0 set    byte 1 picks a page of the valid OBX (modulo its page
//                count) and the rest overwrites the file from that page on;
//   bit 1        open shared instead of exclusive;
//   bit 2        open read-only.
// The table is opened through ORBOBX, the structural checker runs, then
// each tag is focused and walked (top to bottom, seeks, bottom to top).
// When the file does not open, it is checked as a file and its tag
// definitions are read, as for a rebuild.
// The page-mode seeds of corpus/obx name pages of this fixture's file (1
// TNAME header, 2-3 leaves, 4 root; 5-8 TNUM; 9-12 TDAY; 13-14 TFLAG;
// 15-19 TUNI): a change to the fixture or to how builds lay out pages moves
// what they hit.
int runObx(const std::uint8_t* data, std::size_t size);

// A small valid table FM.DBF with six records whose NOTES memo field holds
// text, an empty value, typed values (OBT) and a freed run; byte 0 of the
// input chooses the rest:
//   bits 0-1  the memo format: 0 OBT, 1 DBT, 2 FPT (3 counts as OBT);
//   bit 2     bytes 1 to 60 replace the six records' memo fields (10 bytes
//             each) and the rest is the memo file; otherwise the rest is;
//   bit 3     open shared instead of exclusive.
// Every memo is read, the memo checker runs, three records take new values
// that must read back as written, memo pack runs (exclusive only) and,
// when the checker found the file sound, the new values must survive it.
// The memo file must not grow beyond what was written to it.
int runMemo(const std::uint8_t* data, std::size_t size);

// Fatal internal errors counted since the process started.
std::uint64_t fatalCount();

}  // namespace orb::fuzz
