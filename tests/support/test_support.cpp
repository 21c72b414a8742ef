/*
 * Test helpers for running commands and building inputs: temporary folders that are deleted with
 * their object, shell commands whose exit status, stdout and stderr are captured, fixtures built
 * by scripts into one shared folder and rebuilt when a script or a file it names changes, loop
 * devices attached to disk images, and whole-file reads and writes. RunShell keeps its capture
 * files in a TempDir. EnsureFixture uses a lock file so that concurrent test processes build each
 * fixture once.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef KV_SOURCE_DIR
// These defaults apply only when the build defines none of these paths.
#define KV_SOURCE_DIR "."
#endif
#ifndef KV_FIXTURE_DIR
#define KV_FIXTURE_DIR "/tmp/korvalin-fixtures"
#endif
#ifndef KV_BINARY
#define KV_BINARY "korvalin"
#endif

namespace korvalin::testing {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  // create_directory returns false when the name already exists, so a clash with another process's
  // folder just draws a new random number.
  for (;;) {
    path_ = base / ("kvtest-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path_, ec);
}

// Single-quotes for the shell, with each embedded quote closed, escaped and reopened: it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

namespace {

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

CommandResult RunShell(const std::string& command_line) {
  TempDir tmp;
  // The redirections apply to the whole command line, pipelines included.
  std::string cmd = "( " + command_line + "\n) >" + ShellQuote((tmp / "out").string()) + " 2>" +
                    ShellQuote((tmp / "err").string()) + " </dev/null";
  int raw = std::system(cmd.c_str());
  CommandResult r;
  // Follows the shell convention: a normal exit gives its code, death by signal 9 gives 137, and
  // anything else gives 128.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  r.out = Slurp(tmp / "out");
  r.err = Slurp(tmp / "err");
  return r;
}

CommandResult RunKorvalin(const std::string& args) {
  return RunShell(ShellQuote(KV_BINARY) + " " + args);
}

namespace {

// A fingerprint of a fixture script: fixtures made by an older version of it are made again.
// A hash of the script and of the other fixture files it names (the scripts whose products it
// builds on, the generators it runs), so that a change to any of them makes the fixture again.
std::string ScriptStamp(const std::filesystem::path& script) {
  std::string text = Slurp(script);
  // FNV-1a 64-bit offset basis and prime; every byte is XORed in, then multiplied.
  uint64_t h = 1469598103934665603ULL;
  auto add = [&h](const std::string& bytes) {
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
  };
  add(text);
  std::vector<std::filesystem::path> others;
  for (const auto& entry : std::filesystem::directory_iterator(script.parent_path())) {
    // Any sibling file whose name appears anywhere in the script's text counts, even in a comment.
    if (entry.path() != script && text.find(entry.path().filename().string()) != std::string::npos) {
      others.push_back(entry.path());
    }
  }
  // Sorting keeps the hash independent of directory iteration order.
  std::sort(others.begin(), others.end());
  for (const auto& other : others) add(Slurp(other));
  return std::to_string(h);
}

}  // namespace

std::filesystem::path EnsureFixture(const std::string& script, const std::string& product) {
  std::filesystem::path dir = KV_FIXTURE_DIR;
  std::filesystem::create_directories(dir);
  const std::filesystem::path script_path =
      std::filesystem::path(KV_SOURCE_DIR) / "tools" / "fixtures" / script;
  const std::string stamp = ScriptStamp(script_path);
  const std::filesystem::path stamp_path = dir / (script + ".stamp");
  auto current = [&] {
    return std::filesystem::exists(dir / product) && Slurp(stamp_path) == stamp;
  };
  // This check runs without the lock so an up-to-date fixture costs no locking.
  if (current()) return dir;
  int lock = ::open((dir / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ::flock(lock, LOCK_EX);
  // Checked again under the lock, since another process may have finished the build while this one
  // waited.
  if (!current()) {
    std::string log = (dir / (script + ".log")).string();
    std::string cmd = "bash " + ShellQuote(script_path.string()) + " " + ShellQuote(dir.string()) +
                      " >" + ShellQuote(log) + " 2>&1";
    int rc = std::system(cmd.c_str());
    if (rc != 0 || !std::filesystem::exists(dir / product)) {
      ::flock(lock, LOCK_UN);
      ::close(lock);
      throw std::runtime_error("fixture script " + script + " failed; see " + log);
    }
    // The stamp is written only after a successful build, so a failed one is retried next time.
    std::ofstream(stamp_path, std::ios::trunc) << stamp;
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return dir;
}

LoopDisk::LoopDisk(const std::filesystem::path& image) {
  auto r = RunShell("losetup -f -P --show " + ShellQuote(image.string()));
  if (r.status != 0) {
    why_ = "losetup failed: " + r.err;
    return;
  }
  // losetup --show prints the device path; only its first line is kept.
  device_ = r.out.substr(0, r.out.find('\n'));
  // Without udev the partition nodes may need asking for.
  if (!std::filesystem::exists(device_ + "p1")) RunShell("partx -a " + device_);
  if (!std::filesystem::exists(device_ + "p1")) why_ = "no partition nodes for " + device_;
}

void LoopDisk::Detach() {
  // Partition nodes are removed before the loop device is detached.
  if (!device_.empty()) RunShell("partx -d " + device_ + "; losetup -d " + device_);
  device_.clear();
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace korvalin::testing
