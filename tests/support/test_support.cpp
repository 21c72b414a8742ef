#include "support/test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef KV_SOURCE_DIR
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
  for (;;) {
    path_ = base / ("kvtest-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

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
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  r.out = Slurp(tmp / "out");
  r.err = Slurp(tmp / "err");
  return r;
}

CommandResult RunKorvalin(const std::string& args) {
  return RunShell(ShellQuote(KV_BINARY) + " " + args);
}

std::filesystem::path EnsureFixture(const std::string& script, const std::string& product) {
  std::filesystem::path dir = KV_FIXTURE_DIR;
  std::filesystem::create_directories(dir);
  if (std::filesystem::exists(dir / product)) return dir;
  int lock = ::open((dir / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ::flock(lock, LOCK_EX);
  if (!std::filesystem::exists(dir / product)) {
    std::string log = (dir / (script + ".log")).string();
    std::string cmd = "bash " + ShellQuote(std::string(KV_SOURCE_DIR) + "/tools/fixtures/" + script) +
                      " " + ShellQuote(dir.string()) + " >" + ShellQuote(log) + " 2>&1";
    int rc = std::system(cmd.c_str());
    if (rc != 0 || !std::filesystem::exists(dir / product)) {
      ::flock(lock, LOCK_UN);
      ::close(lock);
      throw std::runtime_error("fixture script " + script + " failed; see " + log);
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return dir;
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
