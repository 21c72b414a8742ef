// Found names come from damaged or hostile disks. Before one becomes a path component it is
// made safe: it can name nothing outside the folder it is written into.
#pragma once

#include <string>
#include <string_view>

namespace korvalin::core {

inline constexpr size_t kMaxComponentBytes = 255;

// "/", NUL and control characters become "_"; "", "." and ".." become "_", "_" and "__"; a
// name longer than 255 bytes is shortened at a UTF-8 character boundary (keeping its
// extension where it is short).
std::string SafeComponent(std::string_view name);

}  // namespace korvalin::core
