// TBLGEN, the test table generator: writes a DBF table of generated employee
// records (eleven fixed fields), optionally with a DBT, FPT or OBT memo file
// and optionally enciphered with the table cipher.
//
//   settings.h      command line and the sizes derived from it
//   disk_check.h    space needed and available before anything is written
//   name_tables.h   the texts the name fields are drawn from
//   record_maker.h  the random generator and the field values of a record
//   output_files.h  the writer of the table and its memo file
//   chunk_pipeline.h  records made in parallel chunks, written in order
//   table_format.h  the byte layout of every file written
//
// Two environment variables exist for tests: ORB_TBLGEN_SEED (a decimal
// number whose low 16 bits replace the time-based seed) and
// ORB_TBLGEN_FREE_BYTES (the available space the disk check sees).
#pragma once

namespace orb::tblgen {

// Runs the program on its command line; returns the exit code (0 after
// "creation complete.", 1 after the usage text or any error message).
// Reports go to stdout, the banner, usage and errors to stderr.
int run(int argc, const char* const* argv);

}  // namespace orb::tblgen
