#include "core/destination.h"

#include "core/safe_name.h"
#include "platform/error_codes.h"

namespace korvalin::core {

namespace {

thread_local Destination* current_destination = nullptr;

// More "name(n)" tries than this and the folder is given up: someone is planting names as
// fast as they are tried.
constexpr int kMaxTries = 1000;

// Opens or makes the folder `name` inside `parent`, as platform::OpenOrMakeFolderAt does. An
// existing folder is gone into when it belongs to the user running the copy or to the owner of
// the chosen folder `root` (a second run into the same folder completes the folders the first
// made, on a FAT stick as well, whose folders all have the owner it was mounted for). One of
// anybody else's is a name taken (`foreign`): the files would be theirs to swap afterwards.
int OpenOrMakeFolderAt(platform::Handle root, platform::Handle parent, const std::string& name,
                       platform::Handle* folder, bool* foreign) {
  *foreign = false;
  int rc = platform::OpenOrMakeFolderAt(parent, name, folder);
  if (rc == kOk && !platform::OwnedByUserOr(*folder, root)) {
    platform::Close(*folder);
    *folder = platform::kInvalidHandle;
    *foreign = true;
    rc = kErrFileExists;
  }
  return rc;
}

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
  // The chosen folder stays open for the whole walk: its owner's folders may be gone into.
  struct Closing {
    platform::Handle handle = platform::kInvalidHandle;
    ~Closing() { platform::Close(handle); }
  } root;
  int rc = platform::OpenFolder(root_, &root.handle);
  if (rc != kOk && platform::CreateFolders(root_) == kOk) {
    rc = platform::OpenFolder(root_, &root.handle);
  }
  if (rc != kOk) return rc;
  platform::Handle current = root.handle;
  const auto close_current = [&] {
    if (current != root.handle) platform::Close(current);
  };
  std::filesystem::path asked;  // the components as asked for
  std::filesystem::path made;   // the components as they are on disk
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      close_current();
      return kErrInvalidParameter;
    }
    asked /= name;
    auto renamed = renamed_.find(asked.string());
    std::string use = renamed != renamed_.end() ? renamed->second : name;
    platform::Handle next;
    bool foreign = false;  // the name is another user's folder
    rc = OpenOrMakeFolderAt(root.handle, current, use, &next, &foreign);
    for (int n = 1; rc == kErrFileExists && n <= kMaxTries; ++n) {
      const std::string taken = use;
      const bool taken_foreign = foreign;
      use = NumberedName(name, n);
      if (use == taken) continue;
      rc = OpenOrMakeFolderAt(root.handle, current, use, &next, &foreign);
      if (rc == kOk) {
        if (platform::IsLink(root_ / made / taken)) {
          NoteLink(root_ / made / taken, root_ / made / use);
        } else {
          notes_.push_back((root_ / made / taken).string() +
                           (taken_foreign ? " is another user's folder"
                                          : " is not a folder") +
                           ": what was to go there went into " + (root_ / made / use).string());
        }
        renamed_[asked.string()] = use;
      }
    }
    close_current();
    if (rc != kOk) return rc;
    current = next;
    made /= use;
  }
  // The caller's to close; the chosen folder itself when no component was asked for.
  if (current == root.handle) root.handle = platform::kInvalidHandle;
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
                            const SameContent& same, PendingFile* file,
                            std::filesystem::path* used) {
  file->Discard();
  if (!Holds(path)) return kErrInvalidParameter;
  const std::filesystem::path relative = path.lexically_normal().lexically_relative(root_);
  platform::Handle folder;
  std::filesystem::path folder_path;
  int rc = Walk(relative.parent_path(), &folder, &folder_path);
  if (rc != kOk) return rc;
  const std::string name = relative.filename().string();
  std::string use = name;
  // The first name that is free or already holds the file. A file there is read only when it is
  // an ordinary file: a link or a pipe planted there is a name taken, never opened.
  rc = kErrFileExists;
  bool link = false;
  for (int n = 0; n <= kMaxTries && rc == kErrFileExists; ++n) {
    use = n == 0 ? name : NumberedName(name, n);
    platform::Handle existing;
    rc = platform::OpenFileForReadAt(folder, use, &existing);
    if (rc == kErrFileNotFound) {
      rc = kOk;
      break;
    }
    if (rc == kOk) {
      uint64_t size = 0;
      const bool there = same && platform::GetSize(existing, &size) == kOk && same(existing, size);
      platform::Close(existing);
      if (there) {
        platform::Close(folder);
        *used = folder_path / use;
        return kErrAlreadyExists;
      }
      rc = kErrFileExists;
    } else if (rc == kErrFileExists && n == 0) {
      link = platform::IsLink(folder_path / name);
    } else if (rc != kErrFileExists) {
      rc = kErrFileExists;  // unreadable: taken all the same
    }
  }
  if (rc != kOk) {
    platform::Close(folder);
    return rc;
  }
  // A part file of the same name is one a run before this one left when it was stopped.
  const std::string part = PartName(use);
  rc = platform::CreateFileAt(folder, part, mode, &file->file_);
  if (rc == kErrFileExists && platform::RemoveFileAt(folder, part) == kOk) {
    rc = platform::CreateFileAt(folder, part, mode, &file->file_);
  }
  if (rc != kOk) {
    platform::Close(folder);
    return rc;
  }
  file->folder_ = folder;
  file->folder_path_ = folder_path;
  file->name_ = use;
  file->part_ = part;
  *used = folder_path / use;
  if (link) NoteLink(folder_path / name, *used);
  return kOk;
}

int PendingFile::KeepAs(const std::string& name, std::filesystem::path* used) {
  if (file_ == platform::kInvalidHandle) return kErrInvalidHandle;
  int rc = platform::RenameAt(folder_, part_, name);
  std::string use = name;
  for (int n = 1; rc == kErrFileExists && n <= kMaxTries; ++n) {
    use = NumberedName(name, n);
    rc = platform::RenameAt(folder_, part_, use);
  }
  if (rc != kOk) return rc;
  *used = folder_path_ / use;
  Close();
  return kOk;
}

int PendingFile::Keep(std::filesystem::path* used) { return KeepAs(name_, used); }

int PendingFile::KeepAsPartial(std::filesystem::path* used) {
  return KeepAs(PartialName(name_), used);
}

void PendingFile::Discard() {
  if (file_ == platform::kInvalidHandle) return;
  platform::RemoveFileAt(folder_, part_);
  Close();
}

void PendingFile::Close() {
  platform::Close(file_);
  platform::Close(folder_);
  file_ = folder_ = platform::kInvalidHandle;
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
