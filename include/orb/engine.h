// Engine: an instance of the database engine. It holds the settings tables
// are opened and created with (options.h, EngineOptions) and the tables it
// opened; a program makes one and opens its tables through it.
//
//   std::unique_ptr<orb::Engine> engine;
//   orb::Status s = orb::Engine::Open(orb::EngineOptions(), &engine);
//   std::unique_ptr<orb::Table> people;
//   if (s.ok()) s = engine->OpenTable("people", orb::TableOptions(), &people);
//
// Lifetimes: tables are closed and destroyed before their engine; a table
// still open when its engine goes is closed by it and answers kClosed from
// then on.
//
// Thread safety: engines, tables, cursors and queries may be used from any
// thread. The engine's state beneath is one per process, so every call of
// the library holds one process-wide lock for its length: calls run one at
// a time, whichever engine or table they are made on. A callback the library
// calls (a progress callback, a password source) runs under that lock and
// may not call the library back.
#pragma once

#include <memory>
#include <string_view>

#include "orb/export.h"
#include "orb/options.h"
#include "orb/schema.h"
#include "orb/status.h"

namespace orb {

class Table;

class ORB_EXPORT Engine {
 public:
  // Starts an engine; *engine is null on failure.
  static Status Open(const EngineOptions& options, std::unique_ptr<Engine>* engine);

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  const EngineOptions& options() const;

  // Opens a table ("people" or "people.dbf"; relative to
  // EngineOptions::directory). *table is null on failure: kNotFound for a
  // table that does not exist, kLocked for one another process holds
  // exclusive.
  Status OpenTable(std::string_view path, const TableOptions& options, std::unique_ptr<Table>* table);
  // Creates a table from a schema and opens it exclusive (when table is
  // not null; else it is closed again). kInvalidArgument names the first
  // bad field; a table that exists is kept unless options.replace.
  Status CreateTable(std::string_view path, const Schema& schema, const CreateOptions& options,
                     std::unique_ptr<Table>* table);

  struct Rep;

 private:
  explicit Engine(std::unique_ptr<Rep> rep);
  std::unique_ptr<Rep> rep_;
};

}  // namespace orb
