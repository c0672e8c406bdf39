// orbtool info TABLE [--json]: the table's header, fields, companion files and
// data dictionary.
#include <array>
#include <cstdio>

#include "driver/dbf_format.h"
#include "driver/vfp_format.h"
#include "host/api/api.h"
#include "host/core/codepage.h"
#include "host/io/file_io.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"
#include "memo/memo.h"
#include "services/services.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

// The result points at a static two-byte buffer whose second byte stays zero and ends the string.
// Each call overwrites it, so a caller must use the letter before calling again and cannot put two
// calls in one printf.
const char* typeName(const FieldInfo& f) {
  static char letter[2];
  const char foxpro = driver::vfp::letterOf(f);
  // A memo field with a subtype shows that subtype. Otherwise the driver's letter stands, except
  // that 'U' gives way to the Visual FoxPro letter when there is one.
  letter[0] = f.subType && f.type == kFieldMemo ? f.subType : driver::typeLetter(f) == 'U' && foxpro ? foxpro
                                                                                                     : driver::typeLetter(f);
  return letter;
}

// The table variant the version byte names.
std::string variantName(std::uint8_t v) {
  // Only the byte decides here. run's text output replaces this name when the table is enciphered,
  // while its JSON output prints it as it is beside a separate "enciphered" key.
  switch (v) {
    case 0x03: return "dBase III, no memo";
    case 0x83: return "dBase III with DBT memo";
    case 0xF5: return "FoxPro with FPT memo";
    case 0xE5: return "ORB with OBT memo";
    case 0x06: case 0x86: case 0xF6: case 0xE6: return "enciphered";
    case 0x30: return "Visual FoxPro";
    case 0x31: return "Visual FoxPro with autoincrement";
    case 0x32: return "Visual FoxPro with varchar/varbinary";
    default: return "unknown";
  }
}

// A Visual FoxPro field's flags as words ("" for none).
std::string flagWords(const FieldInfo& f) {
  // Each word brings its own leading space, so run can append the result straight after the
  // decimals column and an unflagged field leaves nothing behind.
  std::string s;
  if (f.flags & kFieldFlagNullable) s += " null";
  // A field flagged both binary and autoincrement shows only the autoinc words; run's JSON still
  // reports its binary flag.
  if ((f.flags & kFieldFlagBinary) && !(f.flags & kFieldFlagAutoIncrement)) s += " binary";
  if (f.flags & kFieldFlagAutoIncrement)
    s += " autoinc(next " + std::to_string(f.autoNext) + ", step " + std::to_string(f.autoStep) + ")";
  return s;
}

// The header bytes as the file holds them (32 zero bytes when unreadable).
std::array<std::uint8_t, driver::kHeaderSize> fileHeader(const std::string& name) {
  // The array starts zeroed, so after a failed open the version is 0, which variantName calls
  // "unknown", and the date prints as 1900-00-00.
  std::array<std::uint8_t, driver::kHeaderSize> h{};
  // run calls this while the table is still open in the work area, so this second handle only
  // reads and denies other handles nothing.
  const fileio::Handle f = fileio::open(name, "", fileio::kReadOnly | fileio::kShareDenyNone);
  if (f == fileio::kInvalidHandle) return h;
  (void)fileio::readAt(f, 0, h.data(), driver::kHeaderSize);
  fileio::close(f);
  return h;
}

// Swaps the table's extension for ext and keeps drive and directory: people.dbf with ".OBX" gives
// people.OBX. An empty result means that no such file exists.
std::string companion(const std::string& table, const char* ext) {
  PathParts p = splitPath(table);
  const std::string name = p.drive + p.dir + p.name + ext;
  return fileio::exists(name) ? name : std::string();
}

// Declared ahead because kCommand stores its address and is defined before the body.
int run(const Args& args);

// The memo file's format, block size and blocks, as JSON or as text.
std::string memoJson(const memo::MemoStats& m) {
  // JSON null stands for a table with no open memo file, so a reader of the output must test for
  // it before taking members.
  if (!m.open) return "null";
  return "{\"file\":" + jsonString(m.file) + ",\"format\":\"" + memo::formatName(m.format) +
         "\",\"blockSize\":" + std::to_string(m.blockSize) + ",\"nextFree\":" + std::to_string(m.nextFree) +
         ",\"fileSize\":" + std::to_string(m.fileSize) + ",\"values\":" + std::to_string(m.values) +
         ",\"liveBlocks\":" + std::to_string(m.liveBlocks) + ",\"freeBlocks\":" + std::to_string(m.freeBlocks) +
         ",\"freeRuns\":" + std::to_string(m.freeRuns) + "}";
}

// The table's dictionary, read as its opens read it; empty without one.
struct Dictionary {
  // An empty name is the mark for "no dictionary"; the JSON and the text output both test it.
  std::string file;
  std::vector<services::IniSection> sections;
};
Dictionary dictionaryOf(const WorkArea* a) {
  Dictionary d;
  std::vector<std::string> lines;
  const std::string name = services::dictionaryName(a->fileName);
  // The area's password is passed only when encryption is on. A dictionary that exists but cannot
  // be read returns the same empty result as a missing one.
  if (!fileio::exists(name) || !services::readDictionary(name, a->encryptionOn ? a->areaPassword : nullptr, lines))
    return d;
  // Set only after the read succeeded, so a name here means that the sections come from that file.
  d.file = name;
  d.sections = services::parseSections(lines);
  return d;
}

// Entries are written as [key,value] pairs and not as object members, which keeps their order and
// lets a key occur twice: [["A","1"],["A","2"]].
std::string dictionaryJson(const Dictionary& d) {
  if (d.file.empty()) return "null";
  std::string out = "{\"file\":" + jsonString(d.file) + ",\"sections\":[";
  for (std::size_t i = 0; i < d.sections.size(); ++i) {
    out += std::string(i ? "," : "") + "{\"name\":" + jsonString(d.sections[i].name) + ",\"entries\":[";
    for (std::size_t k = 0; k < d.sections[i].entries.size(); ++k)
      out += std::string(k ? "," : "") + "[" + jsonString(d.sections[i].entries[k].first) + "," +
             jsonString(d.sections[i].entries[k].second) + "]";
    out += "]}";
  }
  return out + "]}";
}

const Command kCommand{"info",
                       "info TABLE [--json]",
                       "show a table's header, fields, code page, memo and index files, dictionary",
                       nullptr,
                       {{"--json", "", "one JSON object"}},
                       {},
                       1,
                       1,
                       "The code page is the one the table's language-driver byte names\n"
                       "(0 when it declares none).\n",
                       "info people --json",
                       run};

int run(const Args& args) {
  const std::string& table = args.positional()[0];
  const bool json = args.has("--json");
  // The structure is plain in an enciphered table: shown without a password.
  if (int rc = openTable(table, true, true, DamagedIndex::kStop, Enciphered::kStructureOnly)) return rc;
  const bool enciphered = tableEnciphered();
  // The open area's name, not the argument, leads to the header and the index file, so both belong
  // to the table that was really opened.
  const std::string fileName = db::tableFileName();
  const std::vector<FieldInfo> fields = db::dbStruct();
  // Read from the file itself, so the values shown are the stored ones. h below points into this
  // array, which must outlive its use.
  const auto header = fileHeader(fileName);
  const std::uint8_t* h = header.data();
  const unsigned headerLength = driver::getU16(h + driver::kHdrHeaderLength);
  const unsigned recordLength = driver::getU16(h + driver::kHdrRecordLength);
  char date[16];
  // The year byte counts from 1900, so 124 prints as 2024. Month and day are not checked; even the
  // widest result, 2155-255-255, takes 12 characters and fits the buffer.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", h[driver::kHdrYear] + 1900, h[driver::kHdrMonth],
                h[driver::kHdrDay]);
  // The count stored in the header is kept apart from the one the host reports, and both are
  // printed, so that a difference between them shows.
  const std::uint32_t headerCount = driver::getU32(h + driver::kHdrRecordCount);
  const std::uint32_t count = db::reccount();
  const memo::MemoStats memoFile = memo::stats(db::currentWorkArea());
  // This local hides the namespace of the same name, yet memo::formatName below still compiles,
  // because lookup of a name before :: ignores variables.
  const std::string memo = memoFile.file;
  // Looks only for the file named after the table; index files under other names are not reported.
  const std::string index = companion(fileName, ".OBX");
  const Dictionary dictionary = dictionaryOf(db::currentWorkArea());
  if (json) {
    std::printf("{\"file\":%s,\"version\":%u,\"updated\":\"%s\",\"headerRecords\":%u,\"records\":%u,"
                "\"headerLength\":%u,\"recordLength\":%u,\"codePage\":%d,\"languageDriver\":%u,"
                "\"variant\":%s,\"enciphered\":%s,\"memoFile\":%s,\"memo\":%s,\"indexFile\":%s,\"fields\":[",
                jsonString(fileName).c_str(), h[0], date, headerCount, count, headerLength, recordLength,
                codePageOfByte(h[kHdrLanguageDriver]), h[kHdrLanguageDriver], jsonString(variantName(h[0])).c_str(),
                enciphered ? "true" : "false",
                memo.empty() ? "null" : jsonString(memo).c_str(), memoJson(memoFile).c_str(),
                index.empty() ? "null" : jsonString(index).c_str());
    // The object is printed piece by piece on one line, with a comma before each field but the
    // first.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const FieldInfo& f = fields[i];
      std::printf("%s{\"name\":%s,\"type\":\"%s\",\"width\":%u,\"decimals\":%u", i ? "," : "",
                  jsonString(f.name).c_str(), typeName(f), f.width, f.decimals);
      // "nullable" and "binary" appear only when the field has some flag set, so a reader must
      // take a missing key as false.
      if (f.flags)
        std::printf(",\"nullable\":%s,\"binary\":%s", f.flags & kFieldFlagNullable ? "true" : "false",
                    f.flags & kFieldFlagBinary ? "true" : "false");
      if (f.flags & kFieldFlagAutoIncrement) std::printf(",\"autoNext\":%d,\"autoStep\":%u", f.autoNext, f.autoStep);
      std::printf("}");
    }
    std::printf("],\"dictionary\":%s}\n", dictionaryJson(dictionary).c_str());
  } else {
    std::printf("file           %s\n", fileName.c_str());
    std::printf("version        0x%02X (%s)\n", h[0], enciphered ? "enciphered" : variantName(h[0]).c_str());
    // The flag byte is tested only after the version byte says Visual FoxPro; for other variants
    // it is not read as table flags.
    if (driver::vfp::isVfpVersion(h[0]) && (h[driver::vfp::kHdrTableFlags] & driver::vfp::kTableHasCdx))
      std::printf("structural CDX yes (not kept up to date by this system)\n");
    std::printf("last update    %s\n", date);
    std::printf("records        %u (header %u)\n", count, headerCount);
    std::printf("header length  %u\n", headerLength);
    std::printf("record length  %u\n", recordLength);
    std::printf("code page      %d (language driver 0x%02X)\n", codePageOfByte(h[kHdrLanguageDriver]),
                h[kHdrLanguageDriver]);
    std::printf("memo file      %s\n", memo.empty() ? "(none)" : memo.c_str());
    // The name above depends on the file string and this line on the open state, so a name can
    // appear without statistics.
    if (memoFile.open)
      std::printf("memo           %s, %u-byte blocks, %llu values in %llu blocks, %llu free blocks in %u runs\n",
                  memo::formatName(memoFile.format), memoFile.blockSize,
                  static_cast<unsigned long long>(memoFile.values),
                  static_cast<unsigned long long>(memoFile.liveBlocks),
                  static_cast<unsigned long long>(memoFile.freeBlocks), memoFile.freeRuns);
    std::printf("index file     %s\n", index.empty() ? "(none)" : index.c_str());
    std::printf("fields         %zu\n", fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const FieldInfo& f = fields[i];
      // Names are padded to 10 characters; a longer one is not cut but pushes its columns to the
      // right.
      std::printf("  %-10s %s %5u %2u%s\n", f.name.c_str(), typeName(f), f.width, f.decimals, flagWords(f).c_str());
    }
    std::printf("dictionary     %s\n", dictionary.file.empty() ? "(none)" : dictionary.file.c_str());
    // Without a dictionary the sections are empty, so the loop prints nothing after "(none)".
    for (const services::IniSection& sec : dictionary.sections) {
      std::printf("  [%s]\n", sec.name.c_str());
      for (const auto& [key, value] : sec.entries) std::printf("    %s = %s\n", key.c_str(), value.c_str());
    }
  }
  // All output is already printed here, so a failing close shows in the exit code and not in
  // missing lines.
  return closeTable();
}

// Must stay below kCommand: objects of one file are initialised in the order of their definitions,
// so the command is complete when it is registered.
const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
