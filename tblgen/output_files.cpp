/*
 * Writes the table file and, when the settings ask for one, its memo file, both front to back
 * without seeking. After create come the headers and the chunk buffers, then the chunks, then
 * finish with the end mark. compose changes only the chunk it is given, so different chunks can be
 * composed at the same time. writeData and writeMemo append at the file position and therefore
 * need the chunks in record order. Memo block numbers are computed from the record number, which
 * is what lets a chunk be composed before earlier ones are written.
 */
#include "tblgen/output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <new>

namespace orb::tblgen {
namespace {

void putLe16(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
// putLe16 drops the bits above the low 16, so v can be passed whole: 0x12345678 is stored as 78 56
// 34 12.
void putLe32(std::uint8_t* at, std::uint32_t v) {
  putLe16(at, v);
  putLe16(at + 2, v >> 16);
}
void putBe32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

bool fail(const char* message) {
  std::fputs(message, stderr);
  return false;
}

// v in decimal, right-aligned in width characters with leading blanks.
void putRightAligned(std::uint8_t* at, std::size_t width, std::uint32_t v) {
  // The loop body runs before its test, so 0 still gives one digit, and width must be at least 1.
  // In width 5, 407 becomes two blanks and 407; a longer number loses its leading digits.
  std::size_t i = width;
  do {
    at[--i] = static_cast<std::uint8_t>('0' + v % 10);
    v /= 10;
  } while (v != 0 && i > 0);
  while (i > 0) at[--i] = ' ';
}

}  // namespace

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::create(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

bool OutputFile::write(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    // A write may take only part of the data, so the loop goes on from where it stopped.
    const ssize_t done = ::write(fd_, p, n);
    if (done < 0 && errno == EINTR) continue;
    // A count of 0 also fails, since repeating it might never end.
    if (done <= 0) return false;
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

bool OutputFile::close() {
  const int fd = fd_;
  // Cleared before closing so that the destructor can't close the same descriptor number again,
  // even when the close fails.
  fd_ = -1;
  return fd < 0 || ::close(fd) == 0;
}

// chunkRecords_ is computed from runSize_, so runSize_ must be declared first. The division rounds
// down, which keeps a chunk's records and memo runs together within kChunkBytes.
OutputFiles::OutputFiles(const Settings& settings)
    : settings_(settings),
      memoName_(settings.memoFileName()),
      runSize_(settings.hasMemo() ? static_cast<std::size_t>(settings.memoBlockSize) * settings.blocksPerRecord() : 0),
      chunkRecords_(static_cast<std::uint32_t>(kChunkBytes / (settings.recordLength() + runSize_))) {}

bool OutputFiles::failMemo(int step) const {
  std::fprintf(stderr, "\n\nError writing %s : %d\n", memoName_.c_str(), step);
  return false;
}

bool OutputFiles::create() {
  if (!data_.create(settings_.dataFileName)) {
    std::fprintf(stderr, "\n\nError creating %s.\n", settings_.dataFileName.c_str());
    return false;
  }
  if (settings_.hasMemo() && !memo_.create(memoName_)) {
    std::fprintf(stderr, "\n\nError creating %s.\n", memoName_.c_str());
    return false;
  }
  return true;
}

bool OutputFiles::startMemo(std::vector<Chunk>& chunks) {
  if (!settings_.hasMemo()) return true;
  const bool fpt = settings_.memoFormat == MemoFormat::kFpt;
  const std::uint32_t records = settings_.recordCount;
  std::uint8_t word[4];

  // Every record takes the same number of blocks, so the first block after all runs is known
  // before any is written: 100 records of 2 blocks behind 8 header blocks give 208.
  const std::uint32_t nextFree = settings_.memoFormat == MemoFormat::kDbt
                                     ? records + 1
                                     : records * settings_.blocksPerRecord() + settings_.headerBlocks();
  fpt ? putBe32(word, nextFree) : putLe32(word, nextFree);
  if (!memo_.write(word, 4)) return failMemo(1);

  // Counts the header bytes still to be written: 4 are out already, or 8 once the block size has
  // followed.
  std::uint32_t rest = kDbtHeaderSize - 4;
  if (settings_.memoFormat != MemoFormat::kDbt) {
    fpt ? putBe32(word, settings_.memoBlockSize) : putLe32(word, settings_.memoBlockSize);
    if (!memo_.write(word, 4)) return failMemo(2);
    std::printf("\n  Memo block size used..: %d bytes", static_cast<int>(settings_.memoBlockSize));
    rest = settings_.memoHeaderBytes() - 8;
  }
  // One write takes all the padding from this array, so rest must not exceed its size.
  const std::uint8_t zeros[kMaxMemoBlockSize] = {};
  if (!memo_.write(zeros, rest)) return failMemo(3);

  for (Chunk& c : chunks) {
    c.memo.reset(new (std::nothrow) std::uint8_t[chunkRecords_ * runSize_]);
    if (!c.memo) {
      std::fputs("\n\nMemory allocation error : 2\n", stderr);
      return false;
    }
  }
  return true;
}
bool OutputFiles::writeTableHeader() {
  if (settings_.encipher) std::printf("\n  DBF encryption........: enabled");

  std::uint8_t header[kTableHeaderSize] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  header[0] = settings_.versionByte();
  // tm_year counts from 1900, so 2024 is stored as 124; tm_mon starts at 0, hence the 1 added
  // below.
  header[1] = static_cast<std::uint8_t>(local.tm_year);
  header[2] = static_cast<std::uint8_t>(local.tm_mon + 1);
  header[3] = static_cast<std::uint8_t>(local.tm_mday);
  putLe32(header + 4, settings_.recordCount);
  putLe16(header + 8, kHeaderLength);
  putLe16(header + 10, settings_.recordLength());
  if (!data_.write(header, sizeof header)) return fail("\n\nError writing DBF header.\n");

  for (std::size_t i = 0; i < kFieldCount; ++i) {
    // A copy, because the memo variant changes type and width while kFields stays as it is.
    FieldSpec field = kFields[i];
    if (i == kNotesField && settings_.hasMemo()) {
      field.type = 'M';
      field.width = kNotesMemoWidth;
    }
    std::uint8_t desc[kDescriptorSize] = {};
    std::memcpy(desc, field.name.data(), field.name.size());
    desc[11] = static_cast<std::uint8_t>(field.type);
    if (field.type == 'N') {
      // Numeric fields keep width and decimals in one byte each; the others use both bytes for the
      // width, so 300 is stored as 44, 1.
      desc[16] = static_cast<std::uint8_t>(field.width);
      desc[17] = static_cast<std::uint8_t>(i == kSalaryField ? settings_.salaryDecimals : 0);
    } else {
      putLe16(desc + 16, field.width);
    }
    if (!data_.write(desc, sizeof desc)) return fail("\n\nError writing field.\n");
  }
  const std::uint8_t end = kHeaderEnd;
  if (!data_.write(&end, 1)) return fail("\n\nError writing DBF header.\n");
  return true;
}

bool OutputFiles::takeDataBuffers(std::vector<Chunk>& chunks) {
  for (Chunk& c : chunks) {
    c.data.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(chunkRecords_) * settings_.recordLength()]);
    if (!c.data) {
      std::fputs("\n\nMemory allocation error : 3\n", stderr);
      return false;
    }
  }
  return true;
}

// The chunk's start state and first number must belong to the same record, and its count must not
// exceed chunkRecords_, for which the buffers were sized. Without a memo file run stays null.
void OutputFiles::compose(Chunk& chunk) const {
  RecordMaker maker(settings_, chunk.start, chunk.firstNumber);
  std::uint8_t* rec = chunk.data.get();
  std::uint8_t* run = chunk.memo.get();
  for (std::uint32_t i = 0; i < chunk.count; ++i) {
    maker.makeNext(rec);
    completeRecord(maker.number(), rec, run, maker.noteText());
    rec += settings_.recordLength();
    if (run) run += runSize_;
  }
}

bool OutputFiles::writeData(const Chunk& chunk) {
  if (!data_.write(chunk.data.get(), static_cast<std::size_t>(chunk.count) * settings_.recordLength()))
    return fail("\n\nError writing record.\n");
  return true;
}

bool OutputFiles::writeMemo(const Chunk& chunk) {
  if (settings_.hasMemo() && !memo_.write(chunk.memo.get(), chunk.count * runSize_)) return failMemo(4);
  return true;
}

// Record k in rec holds its fields with a blank NOTES field when there is a
// memo file; this writes its memo run and reference and enciphers both.
void OutputFiles::completeRecord(std::uint32_t k, std::uint8_t* rec, std::uint8_t* run, std::string_view note) const {
  if (settings_.hasMemo()) {
    // Chunk buffers are reused, so bytes of an earlier note would otherwise remain behind a
    // shorter one.
    std::memset(run, 0, runSize_);
    std::uint8_t* text = run;
    if (settings_.memoFormat == MemoFormat::kFpt) text += kFptBlockHeaderSize;
    std::memcpy(text, note.data(), note.size());
    // Only the note's own bytes are enciphered; the end mark or block header is added afterwards
    // and stays plain.
    if (settings_.encipher) crypt::encipher(text, text, settings_.key, note.size());

    // With first block 8 and 2 blocks per record, record 3 gets 8 + 2 * 2 = 12.
    const std::uint32_t block = settings_.firstMemoBlock() + (k - 1) * settings_.blocksPerRecord();
    std::uint8_t* ref = rec + kOffNotes;
    switch (settings_.memoFormat) {
      case MemoFormat::kDbt:
        text[note.size()] = kDbtMemoEnd;
        putRightAligned(ref, kNotesMemoWidth, block);
        break;
      case MemoFormat::kFpt:
        putBe32(run, kFptTextType);
        putBe32(run + 4, static_cast<std::uint32_t>(note.size()));
        putRightAligned(ref, kNotesMemoWidth, block);
        break;
      case MemoFormat::kObt:
        // This reference is binary: type at byte 0, length at 2 and block at 6, ten bytes in all.
        putLe16(ref, kObtCharacterType);
        putLe32(ref + 2, static_cast<std::uint32_t>(note.size()));
        putLe32(ref + 6, block);
        break;
      case MemoFormat::kNone:
        break;
    }
  }
  // Comes last so that the memo reference is enciphered with the other fields. Byte 0 stays plain
  // and marks the record as enciphered.
  if (settings_.encipher) {
    rec[0] = kEncipheredRecord;
    crypt::encipher(rec + 1, rec + 1, settings_.key, settings_.recordLength() - 1u);
  }
}

bool OutputFiles::finish() {
  const std::uint8_t eof = kEndOfFile;
  // The close is checked too, since a write error may be reported only then.
  if (!data_.write(&eof, 1) || !data_.close()) {
    std::fputs("\n\nError writing tail.\n", stderr);
    return false;
  }
  if (settings_.hasMemo() && !memo_.close()) return failMemo(4);
  return true;
}

}  // namespace orb::tblgen
