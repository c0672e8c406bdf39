// orbtool reindex TABLE: rebuilds every tag of the table's open index files.
// A structural index that does not open is rebuilt from the tag definitions
// it still holds; each tag that cannot be read is named, and the command
// then fails. The damaged file is kept until the new one is complete.
#include <cstdio>

#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/io/file_io.h"
#include "index/orbobx/orbobx.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{"reindex", "reindex TABLE", "rebuild every tag of the structural index", nullptr, {}, {}, 1, 1,
                       "A structural index that does not open is rebuilt from the tag\n"
                       "definitions it still holds; each tag that cannot be read is named\n"
                       "(exit 3). The damaged file is kept until the new one is complete.\n",
                       "reindex people", run};

// Builds a new structural index from the definitions of the damaged one.
int rebuildDamaged(const std::string& table) {
  WorkArea* area = db::currentWorkArea();
  const std::string path = structuralIndexPath();
  std::vector<std::string> lost, refused;
  const std::vector<orbobx::TagDefinition> tags = orbobx::readTagDefinitions(area, path, lost, &refused);
  if (!refused.empty()) {
    // A key that would reach outside is not rebuilt, and the file that
    // holds it stays as it is.
    (void)db::closeArea();
    for (std::size_t i = 0; i + 1 < refused.size(); ++i) say(refused[i]);
    return failure(refused.back() + "; not rebuilt (--trust-expressions runs it)");
  }
  for (auto& l : lost) say(path + ": not rebuilt: " + l);
  for (const auto& t : tags)
    if (!t.renamedFrom.empty())
      say(path + ": a second tag named " + t.renamedFrom + " (key " + t.keyText + ") is rebuilt as " + t.name);
  if (tags.empty()) {
    (void)db::closeArea();
    return failure("no tag of " + path + " can be read; the file is left as it is");
  }
  const std::string aside = path + "~";
  if (!fileio::rename(path, aside)) {
    (void)db::closeArea();
    return failure("cannot move " + path + " aside");
  }
  ErrorCapture errors;
  bool ok = true;
  const expr::StoredTexts fromTheFile;  // the definitions are the damaged file's
  for (const auto& t : tags)
    if (db::ordCreate("", t.name, t.keyText, t.unique, t.forText) != 0) {
      ok = false;
      break;
    }
  if (db::closeArea() != 0) ok = false;
  if (!ok) {
    // Back to the damaged file: nothing it held is lost by a failed rebuild.
    (void)fileio::remove(path);
    (void)fileio::rename(aside, path);
    return failure("reindex of " + table + " failed" + errors.suffix());
  }
  (void)fileio::remove(aside);
  return lost.empty() ? kExitOk : kExitRuntime;
}

int run(const Args& args) {
  const std::string& table = args.positional()[0];
  if (int rc = openTable(table, false, false, DamagedIndex::kContinue)) return rc;
  if (db::currentWorkArea()->isReadOnly) {
    const std::string why = dictionaryNote().empty() ? "the table is open read-only" : dictionaryNote();
    (void)db::closeArea();
    return failure("reindex of " + table + " refused: " + why);
  }
  if (int rc = refuseMiscounted("reindex")) return rc;
  if (orbobx::structuralOpenError(db::currentWorkArea()) != 0) return rebuildDamaged(table);
  ErrorCapture errors;
  if (db::ordListRebuild() != 0) {
    (void)db::closeArea();
    return failure("reindex failed" + errors.suffix());
  }
  return closeTable();
}

const CommandRegistration kReg(kCommand);

}  // namespace
}  // namespace orb::tool
