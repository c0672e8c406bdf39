/*
 * Carries out one whole run: reads the settings, checks the disk space, creates the files, has the
 * pipeline fill them, and closes them. The steps depend on their order, since the settings fix the
 * sizes and the chunks need their buffers before the pipeline starts. Settings, output files and
 * chunks are shared with the pipeline and must outlive it. Each failed step ends the run with exit
 * code 1, and success gives 0.
 */
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "tblgen/disk_check.h"
#include "tblgen/chunk_pipeline.h"
#include "tblgen/output_files.h"
#include "tblgen/record_maker.h"
#include "tblgen/settings.h"
#include "tblgen/tblgen.h"

namespace orb::tblgen {
namespace {

constexpr const char* kBanner = "\nTblgen v1.60 - Test Database Creation Utility";

constexpr const char* kUsage[] = {
    "\n\n    Usage:  Tblgen <nRecs> [options]",
    "\n    Where:  <nRecs> = Number of records to add to the DBF file.",
    "\n  Options:  /d  = Make SALARY field use <n> decimal places.  ( Ex: /d3 ).",
    "\n                  The specified value can be from 1-4.  The default is 2.",
    "\n            /e  = Encrypt the DBF with password.  Ex:  /ePASSWORD.",
    "\n            /f  = Optional DBF file name to create.  Ex:  /fBOGUS.  The",
    "\n                  default data file name is TEST.",
    "\n            /mD = Include MEMO field using DBT format.",
    "\n            /mF = Include MEMO field using FPT format.  An optional memo",
    "\n                  block size can also be set by immediately following the",
    "\n                  \"F\" with a colon followed by the desired block size.",
    "\n                  Ex:  /mF:512 or /mF:16.  This value must be a multiple of",
    "\n                  16, between 16 and 1024.  The default value is 64.",
    "\n            /mS = Include MEMO field using OBT format.  An optional memo",
    "\n                  block size can also be set as with the /mF switch (above).\n",
};

constexpr std::uint32_t kProgressStep = 325;

// The seed: the low 16 bits of the time, or of ORB_TBLGEN_SEED when set.
std::uint16_t runSeed() {
  if (const char* forced = std::getenv("ORB_TBLGEN_SEED"); forced && *forced) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(forced, &end, 10);
    // The whole text must be a number: "12x" falls through to the time. The cast keeps the low 16
    // bits, so 65537 gives seed 1.
    if (end && *end == '\0') return static_cast<std::uint16_t>(v);
  }
  return static_cast<std::uint16_t>(std::time(nullptr));
}

// The progress display: each number shown replaces the one before.
class Progress {
 public:
  // Backspaces only move the cursor, so a number with fewer digits than the last would leave old
  // digits standing. At most ten backspaces, ten digits and the terminating zero go into text. The
  // flush is needed because no newline is written.
  void show(std::uint32_t n) {
    char text[32];
    std::size_t len = 0;
    for (int i = 0; i < digits_; ++i) text[len++] = '\b';
    const int d = std::snprintf(text + len, sizeof text - len, "%" PRIu32, n);
    digits_ = d;
    std::fwrite(text, 1, len + static_cast<std::size_t>(d), stdout);
    std::fflush(stdout);
  }

 private:
  int digits_ = 0;
};

// For steps that have already reported their error; the flush brings out any pending progress
// text.
int fail() {
  std::fflush(stdout);
  return 1;
}

}  // namespace

int run(int argc, const char* const* argv) {
  std::fputs(kBanner, stderr);

  Settings settings;
  switch (parseCommandLine(argc, argv, settings)) {
    case ParseOutcome::kOk:
      break;
    case ParseOutcome::kUsage:
      for (const char* line : kUsage) std::fputs(line, stderr);
      return 1;
    case ParseOutcome::kBadMemoBlockSize:
      std::fputs("\n\nError: Invalid memo block size.\n", stderr);
      return 1;
  }

  // Checked before any file is created, so a refused run leaves existing files untouched.
  const std::uint64_t required = requiredBytes(settings);
  const std::uint64_t available = availableBytes();
  std::printf("\n\n  Disk Space Required...: %" PRIu64 " bytes", required);
  std::printf("\n  Disk Space Available..: %" PRIu64 " bytes", available);
  if (!enoughSpace(required, available)) {
    // Standard output may be buffered; flushing it puts the two disk figures ahead of the error
    // text.
    std::fflush(stdout);
    std::fputs("\a\n\nError: Insufficient disk space!", stderr);
    std::fprintf(stderr, "\n       There is enough room for %" PRIu64 " records maximum.\n",
                 maxRecords(settings, available));
    return 1;
  }

  const unsigned workers = ChunkPipeline::defaultWorkers();
  OutputFiles out(settings);
  // The chunks start without buffers: startMemo takes those for the memo runs, takeDataBuffers
  // those for the records.
  std::vector<Chunk> chunks(ChunkPipeline::poolSize(workers));
  // The first failure stops the chain, so later steps don't run on files that were not set up.
  if (!out.create() || !out.startMemo(chunks) || !out.writeTableHeader()) return fail();

  // All cursors start at 0, so the seed affects the random draws of record 1 but not its table
  // entries.
  const GeneratorState start = startState(runSeed());
  if (!out.takeDataBuffers(chunks)) return fail();

  std::printf("\n\nAdding %" PRIu32 " records: ", settings.recordCount);
  Progress progress;
  ChunkPipeline pipeline(settings, out, chunks, workers);
  // The callback shows only multiples of kProgressStep: 325, 650, 975 and so on.
  const bool written = pipeline.run(start, [&](std::uint32_t k) {
    if (k % kProgressStep == 0) progress.show(k);
  });
  // Returning here skips finish, so the end mark is not written to an incomplete table.
  if (!written) return fail();
  // The total is seldom a multiple of the step: with 1000 records the callback's last number is
  // 975.
  progress.show(settings.recordCount);
  if (!out.finish()) return fail();

  std::printf("\n\n%s ", settings.dataFileName.c_str());
  if (settings.hasMemo()) std::printf("and %s ", settings.memoFileName().c_str());
  std::printf("creation complete.\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace orb::tblgen
