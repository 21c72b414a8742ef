// Gives out the destinations of N recovered files and creates them, as `korvalin recover` does
// for each file (under its part name, then renamed): once with N distinct names, once with one name for all (a camera's
// DSC_0001.JPG on every card, or a flood of copies of one record). A name taken many times must
// cost about what distinct names cost.
// Usage: same_names_bench FOLDER [N]   (FOLDER must not exist; default N 65536)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/destination.h"
#include "core/safe_name.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

using namespace korvalin;

namespace {

double Run(const std::filesystem::path& folder, int n, bool same) {
  core::Destination destination(folder);
  core::TakenNames names;
  const auto start = std::chrono::steady_clock::now();
  char name[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "DSC_%05d.JPG", same ? 1 : i);
    const std::filesystem::path to = core::FreeDestination(folder, name, &names);
    core::PendingFile file;
    std::filesystem::path used;
    if (destination.CreateFile(to, 0644, nullptr, &file, &used) != kOk ||
        file.Keep(&used) != kOk) {
      std::fprintf(stderr, "cannot create %s\n", to.c_str());
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [N]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path base = argv[1];
  const int n = argc > 2 ? std::atoi(argv[2]) : 65536;
  const double distinct = Run(base / "distinct", n, false);
  const double same = Run(base / "same", n, true);
  std::printf("%d files: distinct names %.3f s, one name %.3f s (%.2fx)\n", n, distinct, same,
              same / distinct);
  return 0;
}
