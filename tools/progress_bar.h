// The progress bar of orbtool's long commands (pack, zap, reindex, copy,
// memo-pack, encrypt, decrypt, compress, expand): drawn on stderr, only
// when stderr is a terminal (never into a pipe or a file), from what the
// library reports (host/core/progress.h) or the command counts itself.
//
//   pack: records [####################                    ] 5120/10240
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/core/progress.h"

namespace orb::tool {

class ProgressBar {
 public:
  // A bar labelled `label` (the command's name); it draws nothing unless
  // stderr is a terminal.
  explicit ProgressBar(std::string label);
  // Ends the bar's line when anything was drawn; gives back the library's
  // previous hook when it took it.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Takes the library's reports while the bar lives.
  void attach();
  // Redraws when the stage or the drawn share changed.
  void show(std::string_view stage, std::uint64_t done, std::uint64_t total);
  // Ends the line of a bar being drawn, so that a message starts a line of
  // its own (the next show() draws the bar afresh below it).
  static void breakLine();

 private:
  std::string label_;
  bool enabled_ = false, drawn_ = false, attached_ = false;
  std::string stage_;
  std::uint64_t shownPermille_ = ~std::uint64_t{0};
  progress::Hook previous_;
};

}  // namespace orb::tool
