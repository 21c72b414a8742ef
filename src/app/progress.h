// Progress on stderr for the long commands, and Ctrl-C. On a terminal one live line is
// redrawn; elsewhere a plain line is printed every few seconds; with --quiet nothing. Ctrl-C
// sets a flag that every progress callback turns into the engines' stop answer (-9527).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/file_recovery_parse.h"

namespace korvalin::app {

// Installs the SIGINT handler (once).
void InstallInterruptHandler();
bool Interrupted();

class Progress {
 public:
  explicit Progress(bool quiet);
  ~Progress();

  // What the line is about ("scanning disk.img"), and the engine whose finds it counts (may be
  // null).
  void SetStage(std::string stage, core::IFileRecoveryParse* engine = nullptr);
  // Ends the live line (a terminal line is cleared).
  void Finish();

  // Callbacks for the engines; `user` is the Progress.
  static int OnScan(void* user, int percent, int share, int64_t remaining, uint64_t a,
                    uint64_t b, uint64_t c, int reserved);

 private:
  void Show(const std::string& text, bool force);

  bool quiet_;
  bool tty_;
  bool shown_ = false;
  std::string stage_;
  core::IFileRecoveryParse* engine_ = nullptr;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace korvalin::app
