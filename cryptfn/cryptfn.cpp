// The library's start-up entry: registers its host-callable functions.
#include "cryptfn/cryptfn.h"

#include "cryptfn/cipher_functions.h"
#include "host/core/symbols.h"

namespace orb::cryptfn {

void registerFunctions() {
  for (auto family : {cipherFunctions(), compressFunctions()})
    for (const FunctionEntry& e : family) registerDirectFunction(e.name, e.fn);
}

bool libraryStartup() {
  registerFunctions();
  return true;
}

}  // namespace orb::cryptfn
