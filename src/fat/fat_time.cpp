/*
 * Turns FAT's packed date and time words into FILETIME ticks. FatTimeToFiletime unpacks and checks
 * the fields. CalendarToFiletime then counts days since 1970 with a civil-date formula, moves them
 * to the 1601 epoch and scales seconds and milliseconds to 100 ns units.
 */
#include "fat/fat_time.h"

namespace korvalin::fat {

namespace {

constexpr int64_t kDays1601To1970 = 134774;

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Traced for 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080
  // − 719468 = 0.
  return era * 146097 + doe - 719468;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

uint64_t CalendarToFiletime(int year, int month, int day, int hour, int minute, int second,
                            int millisecond) {
  int64_t days = DaysFromCivil(year, month, day) + kDays1601To1970;
  int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return static_cast<uint64_t>(seconds) * 10000000ULL +
         static_cast<uint64_t>(millisecond) * 10000ULL;
}

bool FatTimeToFiletime(uint16_t date, uint16_t time, uint32_t hundredths, uint64_t* filetime) {
  *filetime = 0;
  int year = 1980 + (date >> 9);
  int month = (date >> 5) & 0x0F;
  int day = date & 0x1F;
  int hour = time >> 11;
  int minute = (time >> 5) & 0x3F;
  int second = (time & 0x1F) * 2;
  // Hundredths above 99 carry whole seconds: 150 adds 1 s and 500 ms, which is how odd seconds
  // appear.
  second += static_cast<int>(hundredths / 100);
  int millisecond = static_cast<int>(hundredths % 100) * 10;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  // The raw fields allow hours up to 31 and seconds up to 62, more with hundredths; values out of
  // range are refused here.
  if (hour > 23 || minute > 59 || second > 59) return false;
  *filetime = CalendarToFiletime(year, month, day, hour, minute, second, millisecond);
  return true;
}

}  // namespace korvalin::fat
