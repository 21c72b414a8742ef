#include "fat/content_check.h"

namespace korvalin::fat {

// TODO(filetype): call filetype::CheckContentByExtension here once the signature detectors are
// in the tree. Until then every file passes, which is what a detector answers for a type it
// does not know.
bool ContentFitsExtension(std::string_view extension, const uint8_t* data, size_t length) {
  (void)extension, (void)data, (void)length;
  return true;
}

}  // namespace korvalin::fat
