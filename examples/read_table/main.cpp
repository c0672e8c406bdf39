// read_table TABLE TAG KEY FIELD: opens TABLE through ORBOBX, seeks KEY in
// the tag TAG and prints FIELD of the record found (exit 1 when not found).
#include <cstdio>
#include <string>

#include "orb/orb.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: read_table TABLE TAG KEY FIELD\n");
    return 2;
  }
  orb::setErrorHandler([](orb::ErrorInfo& e) -> std::uint16_t {
    std::fprintf(stderr, "%s\n", orb::formatError(e).c_str());
    return 0;
  });
  orb::startup();
  if (orb::db::useArea("ORBOBX", argv[1]) != 0) return 3;
  orb::db::ordSetFocus(orb::Value::string(argv[2]));
  if (!orb::db::seek(orb::Value::string(argv[3]))) return 1;
  std::printf("%s\n", orb::db::fieldGet(std::string(argv[4])).asString().c_str());
  return orb::db::closeArea() == 0 ? 0 : 3;
}
