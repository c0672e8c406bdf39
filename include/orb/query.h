// Query: a FOR condition prepared on a table, and Plan: how the optimizer
// answers it.
//
// The optimizer turns the terms of a condition that a tag's keys decide
// into a bitmap of record numbers, read from the tags alone; what no tag
// decides (the remainder) is evaluated on the records of the bitmap.
//   level kFull     the tags decide every term: the bitmap is the answer
//   level kPartial  the bitmap narrows the records; the remainder decides
//   level kNone     no tag helps: the condition is evaluated on every record
// A cursor over a query takes the bitmap when it is made and still tests
// the whole condition on each record it reaches, so a record changed since
// is never returned wrongly; records that came to match after the bitmap
// was made are not visited.
//
// REQUIRES: a Query is destroyed before its table.
// Thread safety: as the table's (engine.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "orb/export.h"
#include "orb/status.h"

namespace orb {

class Table;

class ORB_EXPORT Plan {
 public:
  enum class Level : std::uint8_t { kNone, kPartial, kFull };
  struct Term {
    std::string text;  // the term as written in the condition
    std::string tag;   // the tag that answers it ("" = evaluated per record)
    bool exact = false;  // the tag's keys decide the term alone
  };

  Plan();
  Plan(const Plan& other);
  Plan& operator=(const Plan& other);
  ~Plan();

  Level level() const;
  const char* level_name() const;  // "full", "partial", "none"
  std::size_t term_count() const;
  const Term& term(std::size_t i) const;  // REQUIRES: i < term_count()
  const std::string& remainder() const;   // "" = none
  std::uint32_t bitmap_records() const;   // records in the bitmap
  bool optimized() const { return level() != Level::kNone; }
  // Several lines: the level, each term with its tag, the remainder, the
  // bitmap's size.
  std::string ToString() const;

  // Library use.
  void Set(Level level, std::string_view remainder, std::uint32_t bitmap_records);
  void AddTerm(Term term);

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

class ORB_EXPORT Query {
 public:
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query();

  const std::string& condition() const;
  // How the optimizer answers the condition now (the tags as they are).
  Status Explain(Plan* plan) const;
  // The records that pass the condition (deleted ones included when
  // include_deleted), counted from the bitmap alone where it decides.
  Status Count(std::uint64_t* count, bool include_deleted = false) const;

  struct Rep;

 private:
  friend class Table;
  explicit Query(std::unique_ptr<Rep> rep);
  std::unique_ptr<Rep> rep_;
};

}  // namespace orb
