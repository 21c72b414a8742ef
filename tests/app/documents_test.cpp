// `--help` is the source: every option each command's help lists appears in the README's
// synopsis of that command and in the man page's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace korvalin {
namespace {

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The options (long form, "-q" kept short where it has one) a command's help lists.
std::set<std::string> HelpOptions(const std::string& command) {
  const auto help = testing::RunKorvalin(command + " --help");
  std::set<std::string> out;
  const std::regex option(R"(^\s+(-[a-z],)?(--[a-z-]+))");
  std::istringstream in(help.out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, option) || m[2] == "--help") continue;
    out.insert(m[1].matched ? m[1].str().substr(0, 2) : m[2].str());
  }
  return out;
}

// The synopsis of `command` in a text: from "korvalin COMMAND" to the next "korvalin ".
std::string Synopsis(const std::string& text, const std::string& command) {
  const size_t at = std::min(text.find("korvalin " + command + " "),
                             text.find("korvalin " + command + "\n"));
  if (at == std::string::npos) return {};
  return text.substr(at, text.find("korvalin ", at + 9) - at);
}

TEST(Documents, EveryOptionOfEveryCommandIsInTheReadmeAndTheManPage) {
  const std::filesystem::path source = KV_SOURCE_DIR;
  const std::string readme = Slurp(source / "README.md");
  std::string man = Slurp(source / "tools/desktop/korvalin.1");
  // The man page's markup out: "\fB\-\-types\fR" reads "--types".
  man = std::regex_replace(man, std::regex(R"(\\f[BIR])"), "");
  man = std::regex_replace(man, std::regex(R"(\\-)"), "-");
  man = std::regex_replace(man, std::regex(R"(\n\.B )"), "\n");
  size_t checked = 0;
  for (const char* command :
       {"disks", "scan", "recover", "cat", "image", "scans", "forget", "probe", "identify"}) {
    const std::set<std::string> options = HelpOptions(command);
    const std::string in_readme = Synopsis(readme, command);
    const std::string in_man = Synopsis(man, command);
    EXPECT_FALSE(in_readme.empty()) << command;
    for (const std::string& option : options) {
      EXPECT_NE(in_readme.find(option), std::string::npos)
          << "README: korvalin " << command << " lacks " << option << "\n" << in_readme;
      EXPECT_NE(in_man.find(option), std::string::npos)
          << "man page: korvalin " << command << " lacks " << option << "\n" << in_man;
      ++checked;
    }
  }
  EXPECT_GT(checked, 15u);  // the help texts were read
}

}  // namespace
}  // namespace korvalin
