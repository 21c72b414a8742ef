/*
 * Turns byte counts, second counts and Windows FILETIME values (100 ns ticks since 1601) into text
 * for display. Printed is the shared snprintf into a 64-byte buffer, and FiletimeToTm is the
 * shared UTC conversion that refuses zero and pre-1970 times, so the FILETIME functions return
 * empty text, or -1, instead of a wrong date.
 */
#include "core/text_format.h"

#include <cstdio>
#include <ctime>

namespace korvalin::core {

namespace {

std::string Printed(const char* format, double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, format, value, unit);
  return text;
}

}  // namespace

std::string FormatSize(uint64_t n) {
  // The thresholds are binary (1024-based), and the GB and MB tests are the same as n >= 2^30 and
  // n >= 2^20. For example 1536 gives "1.50 KB" and 1023 gives "1023 Bytes".
  if (n >= (uint64_t{1} << 40)) return Printed("%.2f %s", n / double(uint64_t{1} << 40), "TB");
  if (n > (uint64_t{1} << 30) - 1) return Printed("%.2f %s", n / double(uint64_t{1} << 30), "GB");
  if (n > (uint64_t{1} << 20) - 1) return Printed("%.2f %s", n / double(uint64_t{1} << 20), "MB");
  if (n > 1023) return Printed("%.2f %s", n / 1024.0, "KB");
  return std::to_string(n) + " Bytes";
}

std::string FormatRemaining(int64_t s) {
  if (s >= 3600) {
    int64_t h = s / 3600;
    // Seconds are dropped once an hour is reached: 3725 gives h = 1 and (3725 - 3600) / 60 = 2, so
    // "1 Hour 2 Min".
    return std::to_string(h) + " Hour " + std::to_string((s - 3600 * h) / 60) + " Min";
  }
  // 125 gives "2 Min 5 Sec"; a negative count falls through to the last line, for example "-5
  // Sec".
  if (s >= 60) return std::to_string(s / 60) + " Min " + std::to_string(s % 60) + " Sec";
  return std::to_string(s) + " Sec";
}

namespace {

// A FILETIME as calendar time in UTC; false for 0, before 1970 or out of range.
bool FiletimeToTm(uint64_t filetime, std::tm* tm) {
  constexpr uint64_t kEpochDiff = 11644473600ULL;
  // Integer division drops the sub-second ticks, so the calendar text is truncated to the whole
  // second.
  const uint64_t seconds = filetime / 10000000ULL;
  if (filetime == 0 || seconds < kEpochDiff) return false;
  const std::time_t t = static_cast<std::time_t>(seconds - kEpochDiff);
  return gmtime_r(&t, tm) != nullptr;
}

}  // namespace

std::string Counted(uint64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

int64_t FiletimeToUnixNanoseconds(uint64_t filetime) {
  constexpr uint64_t kEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns units since 1601
  // The INT64_MAX / 100 bound keeps the multiplication by 100 inside int64_t; anything larger is
  // reported as -1, like an unknown time.
  if (filetime == 0 || filetime < kEpoch || (filetime - kEpoch) > INT64_MAX / 100) return -1;
  return static_cast<int64_t>((filetime - kEpoch) * 100);
}

std::string FiletimeToListText(uint64_t filetime) {
  std::tm tm{};
  if (!FiletimeToTm(filetime, &tm)) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%d-%d-%d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string FiletimeToIso(uint64_t filetime) {
  std::tm tm{};
  // The year is capped at 9999 so that it fills exactly the four places of the fixed template.
  if (!FiletimeToTm(filetime, &tm) || tm.tm_year + 1900 > 9999) return {};
  // Written digit by digit: a listing formats millions of these.
  char text[21] = "0000-00-00T00:00:00Z";
  // Fills `digits` places from right to left with zero padding: put(8, 5, 2) writes "05", and
  // put(0, 2024, 4) writes "2024".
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
  // The length is 20 so that the template's terminating NUL stays out of the string.
  return std::string(text, 20);
}

}  // namespace korvalin::core
