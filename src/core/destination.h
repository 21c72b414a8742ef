// The folder the user chose for recovered files, and every folder and file made below it.
//
// Recovery runs as root (disks need it), often into a folder that other users can write to.
// So nothing below the chosen folder is ever reached through a symbolic link: every folder is
// opened from its parent's handle without following links and every file is created inside
// its folder's handle, new and without following links. A link (or a file) found where a
// folder or a file is to be made counts as a name that is taken: the next free "name(n)" is
// used instead, for that folder for the rest of the run, and the run notes it for its summary.
// A folder swapped for a link between two files cannot redirect the second: it is walked
// again, from the chosen folder, for every file. The chosen folder itself may be a link; the
// user named it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvalin::core {

class Destination;

// A file being written below the destination: under its part name until it is whole, then
// kept under its own name, or under one that says it is partial, or removed. One that is
// neither kept nor discarded is removed when it goes.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { Discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  platform::Handle handle() const { return file_; }
  // Renames the file to the name it is to have, or to the first free "name(n)" when another
  // program took that meanwhile (nothing is ever written over), and closes it. `used`: the
  // path it has now.
  int Keep(std::filesystem::path* used);
  // The same under its partial name (PartialName): what was written of a copy that stopped
  // before its end.
  int KeepAsPartial(std::filesystem::path* used);
  // Removes the file and closes it.
  void Discard();

 private:
  friend class Destination;
  int KeepAs(const std::string& name, std::filesystem::path* used);
  void Close();

  platform::Handle folder_ = platform::kInvalidHandle;
  platform::Handle file_ = platform::kInvalidHandle;
  std::filesystem::path folder_path_;
  std::string name_;  // the name it is to have
  std::string part_;  // the name it is written under
};

class Destination {
 public:
  // `root`: the chosen folder (made with its parents when missing, following links: the user
  // named it).
  explicit Destination(std::filesystem::path root);
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Whether `path` lies below the root, judged by its text.
  bool Holds(const std::filesystem::path& path) const;

  // The folder `path` (below the root), made where missing: its handle (the caller closes it)
  // and the path it has, which differs where a component was taken.
  int OpenFolder(const std::filesystem::path& path, platform::Handle* folder,
                 std::filesystem::path* used);
  // Whether the ordinary file `existing` (open for reading, `size` bytes), found where a file is
  // to go, already holds it whole: written there by an earlier run into the same folder.
  using SameContent = std::function<bool(platform::Handle existing, uint64_t size)>;

  // A new ordinary file for `path` (below the root), its folders made as OpenFolder makes them.
  // The name it is to have is `path`'s, or the first free "name(n)" when that is taken; until
  // Keep it is written under its part name beside it (PartName). 183 (already there) when, on
  // the way to a free name, a file is met that `same` finds holds it: `used` is then that file's
  // path and nothing was made. Otherwise `used` is the path the file is to have.
  int CreateFile(const std::filesystem::path& path, unsigned mode, const SameContent& same,
                 PendingFile* file, std::filesystem::path* used);

  // Notes that `path` is a symbolic link and what was to go there went into `used`.
  void NoteLink(const std::filesystem::path& path, const std::filesystem::path& used);

  // What the run met on its way (a link where a folder or file was to be), one line each, for
  // its summary; emptied by the call.
  std::vector<std::string> TakeNotes();

 private:
  // Walks from the root through the components of `relative` (a folder path), as asked, each
  // replaced as the run replaced it before.
  int Walk(const std::filesystem::path& relative, platform::Handle* folder,
           std::filesystem::path* used);

  std::filesystem::path root_;
  // Folders below the root (relative paths) whose name was taken, and the names used instead.
  std::map<std::string, std::string> renamed_;
  std::vector<std::string> notes_;
};

// The destination of the copy run on this thread, for the copy-out frame; null when none. A
// front end sets it for the length of a run.
Destination* CurrentDestination();

class DestinationScope {
 public:
  explicit DestinationScope(Destination* destination);
  ~DestinationScope();
  DestinationScope(const DestinationScope&) = delete;
  DestinationScope& operator=(const DestinationScope&) = delete;

 private:
  Destination* previous_;
};

}  // namespace korvalin::core
