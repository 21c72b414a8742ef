// Found names come from damaged or hostile disks. Before one becomes a path component it is
// made safe: it can name nothing outside the folder it is written into.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace korvalin::core {

inline constexpr size_t kMaxComponentBytes = 255;

// "/", NUL and control characters become "_"; "", "." and ".." become "_", "_" and "__"; a
// name longer than 255 bytes is shortened at a UTF-8 character boundary (keeping its
// extension where it is short).
std::string SafeComponent(std::string_view name);

// "name(n).ext" (or "name(n)" without an extension), shortened to 255 bytes if need be.
std::string NumberedName(const std::string& name, int n);

// `folder`/`name`, or the first of name(1).ext, name(2).ext ... for which `taken` is false.
std::filesystem::path FreePath(const std::filesystem::path& folder, const std::string& name,
                               const std::function<bool(const std::filesystem::path&)>& taken);

// FreePath for a copy run: `name` (already a safe component) is also taken when it exists on
// disk or was given out before in this run (`placed`, which the chosen path joins).
std::filesystem::path FreeDestination(const std::filesystem::path& folder, const std::string& name,
                                      std::unordered_set<std::string>* placed);

// The number of "/" in a path, its last character not counted: the depth arithmetic of
// copy-out destinations.
int SeparatorCount(const std::filesystem::path& path);

}  // namespace korvalin::core
