/*
 * Shows scan progress on stderr and turns Ctrl-C into a cancel answer. The SIGINT handler only
 * sets an atomic flag. OnScan receives the Progress as `user`, checks that flag first and returns
 * kCancelled when it is set; otherwise it builds a status line for Show. Show lets one redraw
 * through every 200 ms on a terminal, or one plain line every 3 s elsewhere. SetStage should come
 * before each scan so the line carries the new label. Finish, also run by the destructor, clears a
 * terminal line left on screen.
 */
#include "app/progress.h"

#include <fmt/core.h>
#include <unistd.h>  // STDERR_FILENO

#include <atomic>
#include <csignal>
#include <cstdio>

#include "core/text_format.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::app {

using core::FormatRemaining;

namespace {

std::atomic<bool> g_interrupted{false};

void OnSigint(int) { g_interrupted.store(true); }

constexpr auto kPlainInterval = std::chrono::seconds(3);
constexpr auto kTtyInterval = std::chrono::milliseconds(200);

}  // namespace

void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnSigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

bool Interrupted() { return g_interrupted.load(); }

Progress::Progress(bool quiet) : quiet_(quiet), tty_(platform::IsTerminal(STDERR_FILENO)) {}

Progress::~Progress() { Finish(); }

void Progress::SetStage(std::string stage, core::IFileRecoveryParse* engine) {
  stage_ = std::move(stage);
  engine_ = engine;
  // Resetting the time point to the epoch makes the first callback of a new stage pass the
  // interval check and print at once.
  last_ = {};
}

void Progress::Finish() {
  if (shown_ && tty_ && !quiet_) std::fputs("\r\033[K", stderr);
  shown_ = false;
}

void Progress::Show(const std::string& text, bool force) {
  if (quiet_) return;
  auto now = std::chrono::steady_clock::now();
  if (!force &&
      now - last_ < (tty_ ? kTtyInterval : std::chrono::steady_clock::duration(kPlainInterval))) {
    return;
  }
  last_ = now;
  if (tty_) {
    fmt::print(stderr, "\r\033[K{}", text);
  } else {
    fmt::print(stderr, "{}\n", text);
  }
  std::fflush(stderr);
  shown_ = true;
}

int Progress::OnScan(void* user, int percent, int share, int64_t remaining, uint64_t a, uint64_t b,
                     uint64_t c, int) {
  auto* self = static_cast<Progress*>(user);
  if (Interrupted()) return kCancelled;
  // Scales percent by share, so percent 50 with share 80 shows 40%.
  int bar = percent * share / 100;
  std::string text = fmt::format("{}: {}%", self->stage_, bar);
  if (b != 0) text += fmt::format(", sectors {} / {}, files {}", a, b, c);
  // The engine is called back on its own thread, in the middle of its scan: asking it for its
  // count of finds reads a counter and nothing more.
  if (self->engine_ && b == 0) text += fmt::format(", {} found", self->engine_->GetFoundCount());
  text += remaining < 0 ? ", estimating time" : ", " + FormatRemaining(remaining) + " left";
  self->Show(text, false);
  return 0;
}

}  // namespace korvalin::app
