// The compressed-file routines' file access over the host's file door:
// sources open read-only denying nothing, targets are created (or cut)
// read-write, and the door's sharing rules refuse to create a file that is
// open, so naming one file twice never cuts the source.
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
