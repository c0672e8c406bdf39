// orbtool info TABLE [--json]: the table's header, fields and companion files.
#include <cstdio>

#include "driver/dbf_format.h"
#include "host/api/api.h"
#include "host/core/codepage.h"
#include "host/io/file_io.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"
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

int run(const Args& args);

const Command kCommand{"info",
                       "info TABLE [--json]",
                       "show a table's header, fields, code page, memo and index files",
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
  if (int rc = openTable(table, true, true)) return rc;
  WorkArea* a = db::currentWorkArea();
  const std::uint8_t* h = a->header;
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", h[driver::kHdrYear] + 1900, h[driver::kHdrMonth],
                h[driver::kHdrDay]);
  const std::uint32_t headerCount = driver::getU32(h + driver::kHdrRecordCount);
  const std::uint32_t count = db::reccount();
  const std::string memo = companion(a->fileName, ".OBT");
  const std::string index = companion(a->fileName, ".OBX");
  if (json) {
    std::printf("{\"file\":%s,\"version\":%u,\"updated\":\"%s\",\"headerRecords\":%u,\"records\":%u,"
                "\"headerLength\":%u,\"recordLength\":%u,\"codePage\":%d,\"languageDriver\":%u,"
                "\"memoFile\":%s,\"indexFile\":%s,\"fields\":[",
                jsonString(a->fileName).c_str(), h[0], date, headerCount, count, a->headerLength, a->recordLength,
                codePageOfByte(h[kHdrLanguageDriver]), h[kHdrLanguageDriver],
                memo.empty() ? "null" : jsonString(memo).c_str(), index.empty() ? "null" : jsonString(index).c_str());
    for (std::uint16_t i = 0; i < a->fieldCount; ++i) {
      const FieldInfo& f = a->fields[i];
      std::printf("%s{\"name\":%s,\"type\":\"%s\",\"width\":%u,\"decimals\":%u}", i ? "," : "",
                  jsonString(f.name).c_str(), typeName(f), f.width, f.decimals);
    }
    std::printf("]}\n");
  } else {
    std::printf("file           %s\n", a->fileName.c_str());
    std::printf("version        0x%02X\n", h[0]);
    std::printf("last update    %s\n", date);
    std::printf("records        %u (header %u)\n", count, headerCount);
    std::printf("header length  %u\n", a->headerLength);
    std::printf("record length  %u\n", a->recordLength);
    std::printf("code page      %d (language driver 0x%02X)\n", codePageOfByte(h[kHdrLanguageDriver]),
                h[kHdrLanguageDriver]);
    std::printf("memo file      %s\n", memo.empty() ? "(none)" : memo.c_str());
    std::printf("index file     %s\n", index.empty() ? "(none)" : index.c_str());
    std::printf("fields         %u\n", a->fieldCount);
    for (std::uint16_t i = 0; i < a->fieldCount; ++i) {
      const FieldInfo& f = a->fields[i];
      std::printf("  %-10s %s %5u %2u\n", f.name.c_str(), typeName(f), f.width, f.decimals);
    }
  }
  return closeTable();
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
