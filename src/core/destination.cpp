#include "core/destination.h"

#include "core/safe_name.h"
#include "platform/error_codes.h"

namespace korvalin::core {

namespace {

thread_local Destination* current_destination = nullptr;

// More "name(n)" tries than this and the folder is given up: someone is planting names as
// fast as they are tried.
constexpr int kMaxTries = 1000;

}  // namespace

Destination::Destination(std::filesystem::path root) : root_(root.lexically_normal()) {
  if (root_.has_parent_path() && !root_.has_filename()) root_ = root_.parent_path();
}

bool Destination::Holds(const std::filesystem::path& path) const {
  const std::filesystem::path relative = path.lexically_normal().lexically_relative(root_);
  if (relative.empty() || relative == ".") return false;
  for (const auto& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

int Destination::Walk(const std::filesystem::path& relative, platform::Handle* folder,
                      std::filesystem::path* used) {
  *folder = platform::kInvalidHandle;
  platform::Handle current;
  int rc = platform::OpenFolder(root_, &current);
  if (rc != kOk && platform::CreateFolders(root_) == kOk) rc = platform::OpenFolder(root_, &current);
  if (rc != kOk) return rc;
  std::filesystem::path asked;  // the components as asked for
  std::filesystem::path made;   // the components as they are on disk
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      platform::Close(current);
      return kErrInvalidParameter;
    }
    asked /= name;
    auto renamed = renamed_.find(asked.string());
    std::string use = renamed != renamed_.end() ? renamed->second : name;
    platform::Handle next;
    rc = platform::OpenOrMakeFolderAt(current, use, &next);
    for (int n = 1; rc == kErrFileExists && n <= kMaxTries; ++n) {
      const std::string taken = use;
      use = NumberedName(name, n);
      if (use == taken) continue;
      rc = platform::OpenOrMakeFolderAt(current, use, &next);
      if (rc == kOk) {
        if (platform::IsLink(root_ / made / taken)) {
          NoteLink(root_ / made / taken, root_ / made / use);
        } else {
          notes_.push_back((root_ / made / taken).string() +
                           " is not a folder: what was to go there went into " +
                           (root_ / made / use).string());
        }
        renamed_[asked.string()] = use;
      }
    }
    platform::Close(current);
    if (rc != kOk) return rc;
    current = next;
    made /= use;
  }
  *folder = current;
  *used = made.empty() ? root_ : root_ / made;
  return kOk;
}

int Destination::OpenFolder(const std::filesystem::path& path, platform::Handle* folder,
                            std::filesystem::path* used) {
  *folder = platform::kInvalidHandle;
  if (path.lexically_normal() == root_) return Walk({}, folder, used);
  if (!Holds(path)) return kErrInvalidParameter;
  return Walk(path.lexically_normal().lexically_relative(root_), folder, used);
}

int Destination::CreateFile(const std::filesystem::path& path, unsigned mode,
                            platform::Handle* file, std::filesystem::path* used) {
  *file = platform::kInvalidHandle;
  if (!Holds(path)) return kErrInvalidParameter;
  const std::filesystem::path relative = path.lexically_normal().lexically_relative(root_);
  platform::Handle folder;
  std::filesystem::path folder_path;
  int rc = Walk(relative.parent_path(), &folder, &folder_path);
  if (rc != kOk) return rc;
  const std::string name = relative.filename().string();
  std::string use = name;
  rc = platform::CreateFileAt(folder, use, mode, file);
  const bool link = rc == kErrFileExists && platform::IsLink(folder_path / name);
  for (int n = 1; rc == kErrFileExists && n <= kMaxTries; ++n) {
    use = NumberedName(name, n);
    rc = platform::CreateFileAt(folder, use, mode, file);
  }
  platform::Close(folder);
  if (rc != kOk) return rc;
  *used = folder_path / use;
  if (link) NoteLink(folder_path / name, *used);
  return kOk;
}

int Destination::RemoveFile(const std::filesystem::path& used) {
  if (!Holds(used)) return kErrInvalidParameter;
  const std::filesystem::path relative = used.lexically_normal().lexically_relative(root_);
  platform::Handle folder;
  std::filesystem::path folder_path;
  int rc = Walk(relative.parent_path(), &folder, &folder_path);
  if (rc != kOk) return rc;
  rc = folder_path == used.parent_path() ? platform::RemoveFileAt(folder, used.filename().string())
                                         : kErrPathNotFound;
  platform::Close(folder);
  return rc;
}

void Destination::NoteLink(const std::filesystem::path& path, const std::filesystem::path& used) {
  notes_.push_back(path.string() + " is a symbolic link: what was to go there went into " +
                   used.string());
}

std::vector<std::string> Destination::TakeNotes() {
  std::vector<std::string> notes;
  notes.swap(notes_);
  return notes;
}

Destination* CurrentDestination() { return current_destination; }

DestinationScope::DestinationScope(Destination* destination) : previous_(current_destination) {
  current_destination = destination;
}

DestinationScope::~DestinationScope() { current_destination = previous_; }

}  // namespace korvalin::core
