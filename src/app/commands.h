// The subcommands of the `korvalin` command line. Each returns the process exit status:
// 0 success, 1 failure, 2 usage error, 130 cancelled.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace korvalin::app {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;

// Adds a subcommand's options to `sub` and returns what runs it once the line is parsed.
using CommandSetup = std::function<int()> (*)(CLI::App* sub);

// The --mode and --fresh options of the commands that scan first (scan, recover, cat).
inline void AddScanModeOptions(CLI::App* sub, std::string* mode, bool* fresh) {
  sub->add_option("--mode", *mode, "deleted (quick engines), formatted or deep")
      ->check(CLI::IsMember({"deleted", "formatted", "deep"}));
  sub->add_flag("--fresh", *fresh, "start a stopped deep scan again from the beginning");
}

struct Command {
  const char* name;
  const char* description;
  CommandSetup setup;
};

std::function<int()> SetupProbe(CLI::App* sub);
std::function<int()> SetupIdentify(CLI::App* sub);
std::function<int()> SetupScan(CLI::App* sub);
std::function<int()> SetupRecover(CLI::App* sub);
std::function<int()> SetupScans(CLI::App* sub);
std::function<int()> SetupForget(CLI::App* sub);
std::function<int()> SetupDisks(CLI::App* sub);
std::function<int()> SetupImage(CLI::App* sub);
std::function<int()> SetupCat(CLI::App* sub);

}  // namespace korvalin::app
