// orbtool encrypt TABLE and decrypt TABLE: the whole table converted to and
// from its enciphered form with the password given by --password-env or
// --password-file (required). The table is opened exclusively with that
// password. encrypt refuses a table already marked enciphered; decrypt
// first reads a sample of the records with the password and refuses when
// they do not look like records (a wrong password), unless --force.
#include <string_view>

#include "driver/table_conversion.h"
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
  if (function == "OB_DBFDECR" && !args.has("--force") && !driver::recordsLookRight(db::currentWorkArea())) {
    db::closeArea();
    return failure("the password does not fit this table");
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
    "required; the password is never shown. An empty password is refused, and\n"
    "only its first 8 characters count (a longer one is warned about).\n";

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
                       [] {
                         auto options = passwordOptions();
                         options.push_back({"--force", "", "decipher even when the records do not look right"});
                         return options;
                       }(),
                       {},
                       1,
                       1,
                       std::string(kDetails) +
                           "The records are first read with the password: when numbers, dates and\n"
                           "text do not look right the password does not fit and the table is left\n"
                           "as it is (exit 3), unless --force.\n",
                       "decrypt people --password-file people.pw",
                       [](const Args& args) { return convert(kDecrypt, args, "OB_DBFDECR"); }};

const CommandRegistration encryptRegistration(kEncrypt);
const CommandRegistration decryptRegistration(kDecrypt);

}  // namespace
}  // namespace orb::tool
