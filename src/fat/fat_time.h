// FAT date and time words as Windows FILETIME values (100 ns ticks since 1601-01-01). FAT keeps
// local time; it goes into the FILETIME unchanged, with no time-zone adjustment.
#pragma once

#include <cstdint>

namespace korvalin::fat {

// Date word: bits 9..15 years since 1980, 5..8 month, 0..4 day. Time word: bits 11..15 hours,
// 5..10 minutes, 0..4 seconds / 2. `hundredths` (0..199) adds up to 1.99 s in 10 ms steps.
// False, with *filetime = 0, when the fields are no calendar time (month 0, day 0, 25 o'clock,
// ...).
bool FatTimeToFiletime(uint16_t date, uint16_t time, uint32_t hundredths, uint64_t* filetime);

// The FILETIME of a calendar time; no check of the fields.
uint64_t CalendarToFiletime(int year, int month, int day, int hour, int minute, int second,
                            int millisecond);

}  // namespace korvalin::fat
