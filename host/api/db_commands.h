// The host language's record-processing commands, over any driver, in the
// current work area and through its method table.
//
// Scopes follow the host's rules: ALL (the default) starts at the top; NEXT n
// and REST start at the current record; RECORD n visits one record; WHILE
// stops the walk at the first record where it is false; FOR skips records.
// Commands return the first non-zero method status (0 = success).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/rdd/area_types.h"
#include "host/core/status.h"
#include "host/core/value.h"

namespace orb::db {

// A scope from the command's clauses; FOR and WHILE are compiled in the
// current area. Returns non-zero (and reports the syntax error) when a
// condition does not compile.
struct ScopeClauses {
  std::string forText, whileText;
  std::optional<std::uint32_t> next, record;
  bool rest = false;
};
[[nodiscard]] ErrCode makeScope(const ScopeClauses& clauses, ScopeInfo& scope);

// COPY TO file [FIELDS ...] [scope]: a new table of the named fields (all
// when empty) filled through transfer; raw record copies when the structures
// match. The driver "" is the default driver.
// With `shape`, the target gets its fields (one per field copied, in order)
// and its version byte instead of the source's: values then go field by
// field, converted by the target's driver as it stores them.
struct TableShape {
  std::vector<FieldInfo> fields;
  std::uint8_t version = 0;
};
ErrCode copyTo(std::string_view file, const std::vector<std::string>& fields, const ScopeInfo& scope,
               std::string_view driver = "", const TableShape* shape = nullptr);
// APPEND FROM file [FIELDS ...] [scope]: records of another table appended to
// the current one, fields matched by name; the scope applies to the source.
ErrCode appendFrom(std::string_view file, const std::vector<std::string>& fields, const ScopeInfo& scope,
                   std::string_view driver = "");

// SORT TO file ON key [/A|/D|/C] ... [scope].
struct SortKeyClause {
  std::string field;
  bool descending = false;
  bool caseless = false;
};
ErrCode sortTo(std::string_view file, const std::vector<SortKeyClause>& keys, const ScopeInfo& scope,
               std::string_view driver = "");

// TOTAL ON key TO file [FIELDS numeric fields] [scope]: one record per run of
// equal keys (the first record of the run), the named numeric fields summed.
ErrCode totalOn(std::string_view keyText, std::string_view file, const std::vector<std::string>& sumFields,
                const ScopeInfo& scope, std::string_view driver = "");
// The same with the key as a compiled block (TOTAL called from an expression).
ErrCode totalOn(const Value& keyBlock, std::string_view file, const std::vector<std::string>& sumFields,
                const ScopeInfo& scope, std::string_view driver = "");

// COUNT, SUM, AVERAGE [scope]. The expressions are compiled in the current area.
ErrCode count(const ScopeInfo& scope, std::uint32_t& result);
ErrCode sum(const std::vector<std::string>& exprs, const ScopeInfo& scope, std::vector<double>& result);
ErrCode average(const std::vector<std::string>& exprs, const ScopeInfo& scope, std::vector<double>& result);

// DBEVAL(block, scope) through the driver's evaluate.
ErrCode dbEval(const Value& block, const ScopeInfo& scope);

// REPLACE field WITH expr [, ...] [scope] (default scope: the current record).
struct Assignment {
  std::string field;
  std::string exprText;
};
ErrCode replace(const std::vector<Assignment>& assignments, const ScopeInfo& scope, bool currentOnly);

// DELETE / RECALL [scope] (currentOnly: the current record alone).
ErrCode deleteRecords(const ScopeInfo& scope, bool currentOnly);
ErrCode recallRecords(const ScopeInfo& scope, bool currentOnly);

// LIST [exprs] [OFF] [scope] and DISPLAY [exprs] [OFF] [scope] [ALL]: one
// line per record, the record number first unless OFF, then each expression
// (all fields when none) as the ? command shows it, separated by blanks;
// deleted records show "*" after the number. DISPLAY without a scope shows
// the current record only.
ErrCode list(std::ostream& out, const std::vector<std::string>& exprs, const ScopeInfo& scope, bool off = false);
ErrCode display(std::ostream& out, const std::vector<std::string>& exprs, const ScopeInfo& scope,
                bool currentOnly, bool off = false);
// LIST with the expressions as compiled blocks (LIST called from an expression).
ErrCode listBlocks(std::ostream& out, const std::vector<Value>& blocks, const ScopeInfo& scope, bool off = false);

// The console of the commands that print when called from an expression
// (LIST through Q7_LISTFOR): the program sets it; null, the default, drops
// what they print (the library itself never writes to a terminal).
void setConsole(std::ostream* out);
std::ostream* console();

}  // namespace orb::db
