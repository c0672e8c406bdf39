// The compressed-file routines' file access over the host's file door:
// sources open read-only denying nothing; a target is written under a name
// of its own beside its file and replaces it only when finished, so a run
// that fails or is killed leaves the old file. A target open elsewhere is
// refused, so naming one file twice never replaces the source.
#pragma once

#include <memory>
#include <string_view>

#include "crypt/compressed_file.h"

namespace orb::cryptfn {

class DoorFiles : public lzss::FileAccess {
 public:
  std::unique_ptr<lzss::SourceFile> openSource(std::string_view name) override;
  std::unique_ptr<lzss::TargetFile> createTarget(std::string_view name) override;
};

}  // namespace orb::cryptfn
