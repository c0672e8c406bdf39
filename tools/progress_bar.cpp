/*
 * Draws a one-line bar on stderr and redraws it in place with a carriage return. Reports reach
 * show() from the caller or, after attach(), through the library's progress hook. The flag for an
 * unfinished line is shared by all bars, which lets the static breakLine() work without an object.
 */
#include "tools/progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "host/io/file_io.h"

namespace orb::tool {
namespace {
constexpr int kBarWidth = 40;
bool lineOpen = false;  // a bar was drawn and its line not ended
}  // namespace

void ProgressBar::breakLine() {
  if (!lineOpen) return;
  std::fputc('\n', stderr);
  lineOpen = false;
}

ProgressBar::ProgressBar(std::string label) : label_(std::move(label)), enabled_(fileio::stderrIsTerminal()) {}

ProgressBar::~ProgressBar() {
  // The hook captures this, so it must be replaced before the object goes.
  if (attached_) progress::setHook(std::move(previous_));
  if (drawn_) {
    breakLine();
    std::fflush(stderr);
  }
}

void ProgressBar::attach() {
  if (!enabled_ || attached_) return;
  previous_ = progress::setHook([this](std::string_view stage, std::uint64_t done, std::uint64_t total) {
    show(stage, done, total);
  });
  attached_ = true;
}

void ProgressBar::show(std::string_view stage, std::uint64_t done, std::uint64_t total) {
  if (!enabled_) return;
  done = std::min(done, total);
  // A total of 0 counts as finished. For 5120 of 10240 this gives 500, and 500 * 40 / 1000 fills
  // 20 cells.
  const std::uint64_t permille = total ? done * 1000 / total : 1000;
  if (stage == stage_ && permille == shownPermille_) return;
  if (stage != stage_) breakLine();  // each stage keeps its own line
  stage_ = std::string(stage);
  shownPermille_ = permille;
  const int filled = static_cast<int>(permille * kBarWidth / 1000);
  std::fprintf(stderr, "\r%s: %s [%s%s] %llu/%llu", label_.c_str(), stage_.c_str(), std::string(filled, '#').c_str(),
               std::string(kBarWidth - filled, ' ').c_str(), static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total));
  std::fflush(stderr);
  drawn_ = lineOpen = true;
}

}  // namespace orb::tool
