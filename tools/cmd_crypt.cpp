// orbtool encrypt TABLE and decrypt TABLE: the whole table converted to and
// from its enciphered form with the password given by --password-env or
// --password-file (required). The table is opened exclusively with that
// password. encrypt refuses a table already marked enciphered; decrypt with
// a wrong password deciphers to wrong bytes, as the cipher cannot tell.
#include <string_view>

#include "host/api/api.h"
#include "host/core/symbols.h"
#include "host/rdd/workarea.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/password.h"

namespace orb::tool {
namespace {

int convert(const Command& self, const Args& args, std::string_view function) {
  if (!havePassword()) return usageError(self, "needs --password-env NAME or --password-file FILE");
  const std::string& table = args.positional()[0];
  if (int rc = openTable(table, false, false)) return rc;
  // Enciphering an enciphered table again with another password would leave
  // records under two keys.
  const WorkArea* area = db::currentWorkArea();
  if (function == "OB_DBFENCR" && (area->header[0] & 0x06) == 0x06) {
    db::closeArea();
    return failure(table + " is enciphered already: decrypt it first");
  }
  ErrorCapture errors;
  Value result;
  const bool ran = callFunction(function, {}, result);
  const bool ok = ran && result.isLogical() && result.asLogical();
  if (db::closeArea() != 0 || !ok) return failure(self.name + " failed" + errors.suffix());
  return 0;
}

// The password options are taken before a command parses its arguments;
// they are declared here for the help page.
std::vector<Option> passwordOptions() {
  return {{"--password-env", "NAME", "the password is the value of environment variable NAME"},
          {"--password-file", "FILE", "the password is the first line of FILE"}};
}

const char* const kDetails =
    "The table is opened exclusively with the password and every record is\n"
    "rewritten into a new file that then replaces the table, so a failure\n"
    "leaves the table whole in its old form. One of the password options is\n"
    "required; the password is never shown.\n";

const Command kEncrypt{"encrypt",
                       "encrypt TABLE --password-env NAME | --password-file FILE",
                       "encipher every record of a table",
                       nullptr,
                       passwordOptions(),
                       {},
                       1,
                       1,
                       std::string(kDetails) + "A table already enciphered is refused.\n",
                       "encrypt people --password-env PEOPLE_PW",
                       [](const Args& args) { return convert(kEncrypt, args, "OB_DBFENCR"); }};
const Command kDecrypt{"decrypt",
                       "decrypt TABLE --password-env NAME | --password-file FILE",
                       "decipher every record of a table and leave it plain",
                       nullptr,
                       passwordOptions(),
                       {},
                       1,
                       1,
                       std::string(kDetails) + "A wrong password deciphers to wrong bytes: the cipher cannot tell.\n",
                       "decrypt people --password-file people.pw",
                       [](const Args& args) { return convert(kDecrypt, args, "OB_DBFDECR"); }};

const CommandRegistration encryptRegistration(kEncrypt);
const CommandRegistration decryptRegistration(kDecrypt);

}  // namespace
}  // namespace orb::tool
