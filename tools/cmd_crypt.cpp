// orbtool encrypt TABLE and decrypt TABLE: the whole table converted to and
// from its enciphered form with the password given by --password-env or
// --password-file (required). The table is opened exclusively with that
// password. encrypt refuses a table already marked enciphered; decrypt with
// a wrong password deciphers to wrong bytes, as the cipher cannot tell.
#include <string_view>

#include "host/api.h"
#include "host/symbols.h"
#include "host/workarea.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/password.h"

namespace orb::tool {
namespace {

int convert(const Command& self, const std::vector<std::string>& args, std::string_view function) {
  if (args.size() != 1) return usageError(self);
  if (!havePassword()) return usageError(self, "needs --password-env NAME or --password-file FILE");
  if (!openTable(args[0], false, false)) return 1;
  // Enciphering an enciphered table again with another password would leave
  // records under two keys.
  const WorkArea* area = db::currentWorkArea();
  if (function == "OB_DBFENCR" && (area->header[0] & 0x06) == 0x06) {
    db::closeArea();
    return failure(args[0] + " is enciphered already: decrypt it first");
  }
  ErrorCapture errors;
  Value result;
  const bool ran = callFunction(function, {}, result);
  const bool ok = ran && result.isLogical() && result.asLogical();
  if (db::closeArea() != 0 || !ok) return failure(self.name + " failed" + errors.suffix());
  return 0;
}

const Command kEncrypt{"encrypt", "encrypt TABLE --password-env NAME | --password-file FILE",
                       "encipher every record of a table", nullptr};
const Command kDecrypt{"decrypt", "decrypt TABLE --password-env NAME | --password-file FILE",
                       "decipher every record of a table and leave it plain", nullptr};

const CommandRegistration encryptRegistration(kEncrypt, [](const std::vector<std::string>& args) {
  return convert(kEncrypt, args, "OB_DBFENCR");
});
const CommandRegistration decryptRegistration(kDecrypt, [](const std::vector<std::string>& args) {
  return convert(kDecrypt, args, "OB_DBFDECR");
});

}  // namespace
}  // namespace orb::tool
