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
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvalin::core {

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
  // A new ordinary file at `path` (below the root), its folders made as OpenFolder makes them;
  // when the name is taken, the first free "name(n)". The handle is the caller's to close.
  int CreateFile(const std::filesystem::path& path, unsigned mode, platform::Handle* file,
                 std::filesystem::path* used);

  // Removes the file `used` that CreateFile made (the path it gave), reached as CreateFile
  // reached it.
  int RemoveFile(const std::filesystem::path& used);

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
