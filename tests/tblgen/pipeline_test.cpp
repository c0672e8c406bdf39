// Records made in parallel chunks are the records a single maker makes one
// after another from the same seed, whatever the number of workers.
#include <gtest/gtest.h>

#include "tblgen/chunk_pipeline.h"
#include "tblgen/output_files.h"
#include "tblgen/record_maker.h"
#include "temp_dir.h"
#include "tblgen_runner.h"

namespace orb::tblgen::test {
namespace {

// Writes the files as the program does, with the given number of workers.
void writeInProcess(const orb::test::TempDir& dir, const Settings& settings, std::uint16_t seed, unsigned workers) {
  orb::test::ScopedCwd cwd(dir.path());
  OutputFiles out(settings);
  std::vector<Chunk> chunks(ChunkPipeline::poolSize(workers));
  ASSERT_TRUE(out.create() && out.startMemo(chunks) && out.writeTableHeader() && out.takeDataBuffers(chunks));
  std::uint32_t seen = 0;
  ChunkPipeline pipeline(settings, out, chunks, workers);
  ASSERT_TRUE(pipeline.run(startState(seed), [&](std::uint32_t k) { ASSERT_EQ(k, ++seen); }));
  ASSERT_EQ(seen, settings.recordCount);
  ASSERT_TRUE(out.finish());
}

TEST(TblgenPipeline, ChunksJoinSeamlessly) {
  const char* argv[] = {"tblgen", "12000", "/mD", "/d2"};
  Settings settings;
  ASSERT_EQ(parseCommandLine(4, argv, settings), ParseOutcome::kOk);
  OutputFiles probe(settings);
  ASSERT_GT(settings.recordCount, ChunkPipeline::poolSize(3) * probe.chunkRecords());  // slots get reused

  orb::test::TempDir program;
  ASSERT_EQ(runTblgen(program.path(), {"12000", "/mD", "/d2"}, RunEnv::seeded("4711")).exitCode, 0);
  const std::string table = readFile(program.file("TEST.DBF"));
  const std::string memo = readFile(program.file("TEST.DBT"));

  // One maker, record after record: the fields before NOTES must agree.
  RecordMaker maker(settings, startState(4711), 1);
  std::vector<std::uint8_t> rec(settings.recordLength());
  for (std::uint32_t k = 1; k <= settings.recordCount; ++k) {
    maker.makeNext(rec.data());
    ASSERT_EQ(recordOf(table, k).substr(0, 130), std::string(rec.begin(), rec.begin() + 130)) << k;
  }

  for (unsigned workers : {0u, 1u, 3u}) {
    SCOPED_TRACE(workers);
    orb::test::TempDir dir;
    writeInProcess(dir, settings, 4711, workers);
    EXPECT_EQ(readFile(dir.file("TEST.DBF")), table);
    EXPECT_EQ(readFile(dir.file("TEST.DBT")), memo);
  }
}

}  // namespace
}  // namespace orb::tblgen::test
