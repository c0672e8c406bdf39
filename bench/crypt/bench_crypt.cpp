// Workloads, on tables TBLGEN writes in a fresh temporary directory:
//   lzss-compress   the LZSS coder over a table of TBLGEN records in memory,
//                   and orbtool compress on the file, beside gzip -1 on the
//                   same file (goal: 40 MB/s in memory)
//   lzss-expand     the same for expansion, beside gzip -d (goal: 150 MB/s)
//   encipher        every record of a 100 MB table enciphered as the record
//                   layer does it, the keystream restarted per record
//                   (goal: 500 MB/s)
//   convert         the same table converted whole by orbtool encrypt and
//                   decrypt in turn (read, convert, write a new file, make
//                   it durable, rename it over the table), beside cp and
//                   sync of the same file, the I/O floor
// Each figure is the median of kRounds rounds; the rounds of ours and the
// peer's alternate. Sizes are of the uncompressed data, MB = 10^6 bytes.
//
// Usage: bench_crypt [lzss-records [cipher-records]]  (default 100000, 500000)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypt/lzss.h"
#include "crypt/table_cipher.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
constexpr int kRounds = 5;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a shell command in dir; seconds taken. Exits on failure.
double shell(const std::filesystem::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() + "' && " + command;
  const auto start = Clock::now();
  const int status = std::system(line.c_str());
  const double t = seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return t;
}

Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void line(const char* workload, const char* who, double bytes, double secs, double outBytes) {
  std::printf("%-14s %-22s %8.1f MB/s   %7.3f s   %12.0f -> %12.0f bytes  (%.1f%%)\n", workload, who,
              bytes / secs / 1e6, secs, bytes, outBytes, 100.0 * outBytes / bytes);
}

void benchLzss(const std::filesystem::path& dir, const std::string& records) {
  shell(dir, "ORB_TBLGEN_SEED=1 '" TBLGEN_PATH "' " + records + " /fLZ >/dev/null 2>&1");
  const Bytes table = readFile(dir / "LZ.DBF");
  const double n = static_cast<double>(table.size());
  Bytes code(orb::lzss::maxCodeSize(table.size()));
  Bytes back(table.size());
  std::size_t codeSize = 0;
  std::vector<double> enc, dec, toolEnc, toolDec, gzEnc, gzDec;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    const orb::lzss::Result c = orb::lzss::compressBytes(table.data(), table.size(), code.data(), code.size());
    enc.push_back(seconds(start));
    codeSize = c.bytesOut;
    start = Clock::now();
    const orb::lzss::Result e = orb::lzss::expandBytes(code.data(), codeSize, back.data(), back.size());
    dec.push_back(seconds(start));
    if (c.status != orb::lzss::Status::kOk || e.status != orb::lzss::Status::kOk || back != table) {
      std::fprintf(stderr, "LZSS round trip failed\n");
      std::exit(1);
    }
    toolEnc.push_back(shell(dir, "'" ORBTOOL_PATH "' compress LZ.DBF LZ.CMP >/dev/null"));
    toolDec.push_back(shell(dir, "'" ORBTOOL_PATH "' expand LZ.CMP LZ.OUT >/dev/null"));
    gzEnc.push_back(shell(dir, "gzip -1 -c LZ.DBF > LZ.DBF.gz"));
    gzDec.push_back(shell(dir, "gzip -d -c LZ.DBF.gz > LZ.GZOUT"));
  }
  const double cmpSize = static_cast<double>(std::filesystem::file_size(dir / "LZ.CMP"));
  const double gzSize = static_cast<double>(std::filesystem::file_size(dir / "LZ.DBF.gz"));
  std::printf("table: %s TBLGEN records, %.0f bytes; median of %d rounds\n", records.c_str(), n, kRounds);
  line("lzss-compress", "LZSS coder (memory)", n, median(enc), static_cast<double>(codeSize));
  std::printf("%-14s %-22s %s\n", "", "goal: 40 MB/s", n / median(enc) / 1e6 >= 40 ? "MET" : "NOT MET");
  line("lzss-compress", "orbtool compress", n, median(toolEnc), cmpSize);
  line("lzss-compress", "gzip -1", n, median(gzEnc), gzSize);
  line("lzss-expand", "LZSS coder (memory)", n, median(dec), static_cast<double>(codeSize));
  std::printf("%-14s %-22s %s\n", "", "goal: 150 MB/s", n / median(dec) / 1e6 >= 150 ? "MET" : "NOT MET");
  line("lzss-expand", "orbtool expand", n, median(toolDec), cmpSize);
  line("lzss-expand", "gzip -d", n, median(gzDec), gzSize);
  std::filesystem::remove(dir / "LZ.DBF.gz");
  std::filesystem::remove(dir / "LZ.GZOUT");
}

void benchCipher(const std::filesystem::path& dir, const std::string& records) {
  shell(dir, "ORB_TBLGEN_SEED=2 '" TBLGEN_PATH "' " + records + " /fCI >/dev/null 2>&1");
  Bytes table = readFile(dir / "CI.DBF");
  const std::size_t headerLength = table[8] | table[9] << 8;
  const std::size_t recordLength = table[10] | table[11] << 8;
  const std::size_t count = (table.size() - headerLength) / recordLength;
  const orb::crypt::Key key = orb::crypt::deriveKey("Secret");
  Bytes scratch(recordLength);
  std::vector<double> times;
  std::uint8_t sink = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    for (std::size_t r = 0; r < count; ++r) {
      const std::uint8_t* rec = table.data() + headerLength + r * recordLength;
      orb::crypt::encipher(rec + 1, scratch.data() + 1, key, recordLength - 1);
      sink ^= scratch[recordLength / 2];
    }
    times.push_back(seconds(start));
  }
  const double bytes = static_cast<double>(count * recordLength);
  std::printf("table: %zu records of %zu bytes (%.0f bytes); median of %d rounds (check %u)\n", count, recordLength,
              bytes, kRounds, sink);
  std::printf("%-14s %-22s %8.1f MB/s   %7.3f s   goal: 500 MB/s %s\n", "encipher", "table cipher",
              bytes / median(times) / 1e6, median(times), bytes / median(times) / 1e6 >= 500 ? "MET" : "NOT MET");

  const double fileBytes = static_cast<double>(table.size());
  table = Bytes();
  std::vector<double> convert, copy;
  for (int round = 0; round < kRounds; ++round) {
    convert.push_back(shell(dir, std::string("ORB_BENCH_PW=Secret '" ORBTOOL_PATH "' ") +
                                     (round % 2 ? "decrypt" : "encrypt") + " CI --password-env ORB_BENCH_PW >/dev/null"));
    copy.push_back(shell(dir, "cp CI.DBF CP.DBF && sync CP.DBF"));
  }
  std::printf("%-14s %-22s %8.1f MB/s   %7.3f s\n", "convert", "orbtool encrypt/decrypt",
              fileBytes / median(convert) / 1e6, median(convert));
  std::printf("%-14s %-22s %8.1f MB/s   %7.3f s\n", "convert", "cp + sync", fileBytes / median(copy) / 1e6,
              median(copy));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string lzssRecords = argc > 1 ? argv[1] : "100000";
  const std::string cipherRecords = argc > 2 ? argv[2] : "500000";
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-crypt-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path dir = tmpl;
  benchLzss(dir, lzssRecords);
  benchCipher(dir, cipherRecords);
  std::filesystem::remove_all(dir);
  return 0;
}
