// The records a command walks: TABLE (its one positional argument) in
// natural order or in the order of --order TAG within --scope LOW[:HIGH],
// those that pass --for EXPR; text through the table's code page.
#pragma once

#include <string>
#include <vector>

#include "tools/args.h"
#include "tools/command.h"
#include "tools/condition.h"
#include "tools/text_io.h"

namespace orb::tool {

// --for, --order and --scope, with the code-page option.
std::vector<Option> selectionOptions();

class Selection {
 public:
  // Opens the table shared and read-only, takes its code page, focuses the
  // order, sets the scope and compiles the FOR condition: 0, or the exit
  // code after printing the failure (the table closed again).
  int open(const Command& command, const Args& args);
  const TextIo& text() const { return text_; }
  // The FOR condition on the current record: false when it fails or is not
  // logical, with the message in problem().
  bool test(bool& take) { return for_.test(take); }
  const std::string& problem() const { return for_.problem(); }
  // The --for text as given ("" without one).
  const std::string& forText() const { return for_.source(); }

 private:
  TextIo text_;
  Condition for_;
};

}  // namespace orb::tool
