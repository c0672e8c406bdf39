// orbtool info TABLE [--json]: the table's header, fields, companion files and
// data dictionary.
#include <cstdio>

#include "driver/dbf_format.h"
#include "host/api.h"
#include "host/file_io.h"
#include "host/text.h"
#include "host/workarea.h"
#include "memo/memo.h"
#include "services/services.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const char* typeName(const FieldInfo& f) {
  static char letter[2];
  letter[0] = driver::typeLetter(f);
  return letter;
}

std::string companion(const std::string& table, const char* ext) {
  PathParts p = splitPath(table);
  const std::string name = p.drive + p.dir + p.name + ext;
  return fileio::exists(name) ? name : std::string();
}

const Command kCommand{"info", "info TABLE [--json]", "show a table's header, fields, memo and index files",
                       nullptr};

// The memo file's format, block size and blocks, as JSON or as text.
std::string memoJson(const memo::MemoStats& m) {
  if (!m.open) return "null";
  return "{\"file\":" + jsonString(m.file) + ",\"format\":\"" + memo::formatName(m.format) +
         "\",\"blockSize\":" + std::to_string(m.blockSize) + ",\"nextFree\":" + std::to_string(m.nextFree) +
         ",\"fileSize\":" + std::to_string(m.fileSize) + ",\"values\":" + std::to_string(m.values) +
         ",\"liveBlocks\":" + std::to_string(m.liveBlocks) + ",\"freeBlocks\":" + std::to_string(m.freeBlocks) +
         ",\"freeRuns\":" + std::to_string(m.freeRuns) + "}";
}

// The table's dictionary, read as its opens read it; empty without one.
struct Dictionary {
  std::string file;
  std::vector<services::IniSection> sections;
};
Dictionary dictionaryOf(const WorkArea* a) {
  Dictionary d;
  std::vector<std::string> lines;
  const std::string name = services::dictionaryName(a->fileName);
  if (!fileio::exists(name) || !services::readDictionary(name, a->encryptionOn ? a->areaPassword : nullptr, lines))
    return d;
  d.file = name;
  d.sections = services::parseSections(lines);
  return d;
}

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

int run(const std::vector<std::string>& args) {
  const Command& self = kCommand;
  std::string table;
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") json = true;
    else if (table.empty() && a.rfind("--", 0) != 0) table = a;
    else return usageError(self, "unexpected argument " + a);
  }
  if (table.empty()) return usageError(self);
  if (!openTable(table, true, true)) return 1;
  WorkArea* a = db::currentWorkArea();
  const std::uint8_t* h = a->header;
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", h[driver::kHdrYear] + 1900, h[driver::kHdrMonth],
                h[driver::kHdrDay]);
  const std::uint32_t headerCount = driver::getU32(h + driver::kHdrRecordCount);
  const std::uint32_t count = db::reccount();
  const memo::MemoStats memoFile = memo::stats(a);
  const std::string memo = memoFile.file;
  const std::string index = companion(a->fileName, ".OBX");
  const Dictionary dictionary = dictionaryOf(a);
  if (json) {
    std::printf("{\"file\":%s,\"version\":%u,\"updated\":\"%s\",\"headerRecords\":%u,\"records\":%u,"
                "\"headerLength\":%u,\"recordLength\":%u,\"memoFile\":%s,\"memo\":%s,\"indexFile\":%s,\"fields\":[",
                jsonString(a->fileName).c_str(), h[0], date, headerCount, count, a->headerLength, a->recordLength,
                memo.empty() ? "null" : jsonString(memo).c_str(), memoJson(memoFile).c_str(), index.empty() ? "null" : jsonString(index).c_str());
    for (std::uint16_t i = 0; i < a->fieldCount; ++i) {
      const FieldInfo& f = a->fields[i];
      std::printf("%s{\"name\":%s,\"type\":\"%s\",\"width\":%u,\"decimals\":%u}", i ? "," : "",
                  jsonString(f.name).c_str(), typeName(f), f.width, f.decimals);
    }
    std::printf("],\"dictionary\":%s}\n", dictionaryJson(dictionary).c_str());
  } else {
    std::printf("file           %s\n", a->fileName.c_str());
    std::printf("version        0x%02X\n", h[0]);
    std::printf("last update    %s\n", date);
    std::printf("records        %u (header %u)\n", count, headerCount);
    std::printf("header length  %u\n", a->headerLength);
    std::printf("record length  %u\n", a->recordLength);
    std::printf("memo file      %s\n", memo.empty() ? "(none)" : memo.c_str());
    if (memoFile.open)
      std::printf("memo           %s, %u-byte blocks, %llu values in %llu blocks, %llu free blocks in %u runs\n",
                  memo::formatName(memoFile.format), memoFile.blockSize,
                  static_cast<unsigned long long>(memoFile.values),
                  static_cast<unsigned long long>(memoFile.liveBlocks),
                  static_cast<unsigned long long>(memoFile.freeBlocks), memoFile.freeRuns);
    std::printf("index file     %s\n", index.empty() ? "(none)" : index.c_str());
    std::printf("fields         %u\n", a->fieldCount);
    for (std::uint16_t i = 0; i < a->fieldCount; ++i) {
      const FieldInfo& f = a->fields[i];
      std::printf("  %-10s %s %5u %2u\n", f.name.c_str(), typeName(f), f.width, f.decimals);
    }
    std::printf("dictionary     %s\n", dictionary.file.empty() ? "(none)" : dictionary.file.c_str());
    for (const services::IniSection& sec : dictionary.sections) {
      std::printf("  [%s]\n", sec.name.c_str());
      for (const auto& [key, value] : sec.entries) std::printf("    %s = %s\n", key.c_str(), value.c_str());
    }
  }
  db::closeArea();
  return 0;
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool
