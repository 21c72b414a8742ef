/*
 * Turns raw numbers into the text that listings show: byte counts in binary units, seconds left as
 * hours and minutes, and Windows FILETIME stamps as UTC ISO 8601 text. Each function stands alone
 * and keeps no state.
 */
#include "app/text_format.h"

#include <fmt/core.h>

#include <ctime>

namespace korvalin::app {

std::string FormatSize(uint64_t n) {
  if (n >= (uint64_t{1} << 40)) return fmt::format("{:.2f} TB", n / double(uint64_t{1} << 40));
  // Each threshold tests against one less than the power of two, so it is the same as at-or-above
  // that power: 1048575 bytes stays in KB as "1024.00 KB", and 1536 bytes gives "1.50 KB".
  if (n > (uint64_t{1} << 30) - 1) return fmt::format("{:.2f} GB", n / double(uint64_t{1} << 30));
  if (n > (uint64_t{1} << 20) - 1) return fmt::format("{:.2f} MB", n / double(uint64_t{1} << 20));
  if (n > 1023) return fmt::format("{:.2f} KB", n / 1024.0);
  return fmt::format("{} Bytes", n);
}

std::string FormatRemaining(int64_t s) {
  if (s >= 3600) {
    int64_t h = s / 3600;
    // The remaining seconds are dropped: 3725 gives h = 1 and (3725 - 3600) / 60 = 2, so "1 Hour 2
    // Min".
    return fmt::format("{} Hour {} Min", h, (s - 3600 * h) / 60);
  }
  if (s >= 60) return fmt::format("{} Min {} Sec", s / 60, s % 60);
  return fmt::format("{} Sec", s);
}

std::string FiletimeToIso(uint64_t filetime) {
  // FILETIME counts 100 ns ticks since 1601, and 11644473600 is the number of seconds from 1601 to
  // the Unix epoch. A zero stamp, or one before 1970, gives an empty string.
  constexpr uint64_t kEpochDiff = 11644473600ULL;
  uint64_t seconds = filetime / 10000000ULL;
  if (filetime == 0 || seconds < kEpochDiff) return {};
  std::time_t t = static_cast<std::time_t>(seconds - kEpochDiff);
  std::tm tm{};
  // A year above 9999 would not fit the four-digit field.
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 > 9999) return {};
  // Written digit by digit: a listing formats millions of these.
  char text[21] = "0000-00-00T00:00:00Z";
  // Fills `digits` places from the right, so values with fewer digits keep the template's leading
  // zeros.
  auto put = [&text](int at, int value, int digits) {
    for (int k = digits - 1; k >= 0; --k, value /= 10)
      text[at + k] = static_cast<char>('0' + value % 10);
  };
  put(0, tm.tm_year + 1900, 4);
  put(5, tm.tm_mon + 1, 2);
  put(8, tm.tm_mday, 2);
  put(11, tm.tm_hour, 2);
  put(14, tm.tm_min, 2);
  put(17, tm.tm_sec, 2);
  return std::string(text, 20);
}

}  // namespace korvalin::app
