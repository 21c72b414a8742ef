// Found names come from damaged or hostile disks. Before one becomes a path component it is
// made safe: it can name nothing outside the folder it is written into.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace korvalin::core {

inline constexpr size_t kMaxComponentBytes = 255;

// "/", NUL and control characters become "_"; "", "." and ".." become "_", "_" and "__"; a
// name longer than 255 bytes is shortened at a UTF-8 character boundary (keeping its
// extension where it is short); a name ending in ".korvalin-part" ends in "_korvalin-part".
std::string SafeComponent(std::string_view name);

// A recovered file is written under this name in its folder until it is whole, and only then
// takes its own name: a copy cut short by a kill or a crash never stands under a real name. No
// found name is ever made into one ending in ".korvalin-part" (SafeComponent sees to that), so
// such a file left behind is always a copy's own and a later run may remove it.
std::string PartName(const std::string& name);
// The name a copy that stopped before its end is kept under, saying so: "name.partial.ext".
std::string PartialName(const std::string& name);

// "name(n).ext" (or "name(n)" without an extension), shortened to 255 bytes if need be.
std::string NumberedName(const std::string& name, int n);

// The destinations a copy run has given out, and for each name met more than once the number
// its next "(n)" starts from: a name taken many times (a camera's DSC_0001.JPG on every card)
// costs no more than a name taken once.
struct TakenNames {
  std::unordered_set<std::string> placed;
  std::unordered_map<std::string, int> next;
  void clear() {
    placed.clear();
    next.clear();
  }
};

// `folder`/`name`, or the first of name(1).ext, name(2).ext ... for which `taken` is false,
// counting on from where the last search for the same name in `names` stopped (when given).
std::filesystem::path FreePath(const std::filesystem::path& folder, const std::string& name,
                               const std::function<bool(const std::filesystem::path&)>& taken,
                               TakenNames* names = nullptr);

// FreePath for a copy run: `name` (already a safe component) is taken when it was given out
// before in this run (`names`, which the chosen path joins). Names on the disk are judged by the
// copy-out as it makes each file (Destination::CreateFile).
std::filesystem::path FreeDestination(const std::filesystem::path& folder, const std::string& name,
                                      TakenNames* names);

// The number of "/" in a path, its last character not counted: the depth arithmetic of
// copy-out destinations.
int SeparatorCount(const std::filesystem::path& path);

}  // namespace korvalin::core
