// korvalin: the command line of the recovery engines.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/commands.h"

#ifndef KORVALIN_VERSION
// The version shown when the build defines none.
#define KORVALIN_VERSION "0.0.0"
#endif

namespace {

using korvalin::app::Command;

// Subcommands are added in this order, which is also the order help lists them in.
const Command kCommands[] = {
    {"disks", "List disks, partitions and unallocated gaps.", korvalin::app::SetupDisks},
    {"scan", "Scan a source and print the files and folders found.", korvalin::app::SetupScan},
    {"recover", "Scan a source and copy found files into a folder.", korvalin::app::SetupRecover},
    {"cat", "Scan a source and write one found file to standard output.",
     korvalin::app::SetupCat},
    {"image", "Copy a disk or partition sector by sector into an image file.",
     korvalin::app::SetupImage},
    {"scans", "List saved scans that can be continued.", korvalin::app::SetupScans},
    {"forget", "Delete the saved scan of a source.", korvalin::app::SetupForget},
    {"probe", "Show what kind of file system each source holds, and its layout.",
     korvalin::app::SetupProbe},
    {"identify", "Show the type carving finds in each file.", korvalin::app::SetupIdentify},
};

}  // namespace

int main(int argc, char** argv) {
  // A file too large for the destination (a FAT32 volume, a size limit) fails that one file
  // with an error instead of ending the whole program.
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app{"Korvalin recovers deleted and lost files from disks, partitions and images."};
  app.set_version_flag("--version", std::string("korvalin ") + KORVALIN_VERSION);
  // Exactly one subcommand per run; none or two is a parse error.
  app.require_subcommand(1, 1);
  std::vector<std::pair<CLI::App*, std::function<int()>>> runners;
  for (const Command& c : kCommands) {
    CLI::App* sub = app.add_subcommand(c.name, c.description);
    // Each setup runs before parsing so its options exist when the line is parsed; its runner is
    // kept with the subcommand it belongs to.
    runners.emplace_back(sub, c.setup(sub));
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // CLI11 throws Success for --help and --version; exit prints the text and gives 0.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    // exit prints the parse error; the status is 2 whatever exit returns.
    return korvalin::app::kExitUsage;
  }
  for (auto& [sub, run] : runners) {
    // Only the subcommand the line named runs, and its status is the process status.
    if (sub->parsed()) return run();
  }
  // Reached only if no subcommand reports being parsed.
  return korvalin::app::kExitUsage;
}
