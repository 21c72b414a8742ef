// Helpers shared by the tests: temporary folders, fixture images made by scripts with real
// tools, running the built program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvalin::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs `tools/fixtures/<script>` once per build tree, and again whenever the script changes
// (under a lock, since test programs run in parallel), and returns the fixture folder. The
// script gets the folder as its argument and must leave `product` in it; a failing script
// fails the test that asked.
std::filesystem::path EnsureFixture(const std::string& script, const std::string& product);

// Runs a shell command line; returns its exit status and what it printed.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};
CommandResult RunShell(const std::string& command_line);
// The built korvalin program with `args` (already quoted as needed).
CommandResult RunKorvalin(const std::string& args);

// A partitioned image attached to a loop device, with its partition nodes (NAMEp1, ...);
// detached again when destroyed. ok() is false, with the reason in why(), where loop devices
// cannot be made: the tests that need one say so and are skipped.
class LoopDisk {
 public:
  explicit LoopDisk(const std::filesystem::path& image);
  ~LoopDisk() { Detach(); }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;
  void Detach();
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& device() const { return device_; }

 private:
  std::string device_;
  std::string why_;
};

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::string ShellQuote(const std::string& text);

}  // namespace korvalin::testing
