// What the names of a folder's files say about the order they were written in: a short name's
// number (the "~N" tail that keeps it unique in its folder, or a camera's count), and how alike
// two long names read. The folder rebuild weighs them to tell which folder a directory cluster
// goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvalin::fat {

// How far apart two long names are, as far as both go (one may hold only a name's first words,
// six characters at least): -1 when their words differ, else how many of the numbers in them
// differ ("Year 2016 file 0201" and "Year 2016 file 0182": 1; "Year 2017 file 0183": 2).
int NameDistance(const std::string& a, const std::string& b);

// A short name's base split where its number begins: "Q2FILE~6" into "Q2FILE~" and 6,
// "IMG_0012" into "IMG_" and 12 (of 4 digits).
struct NumberedBase {
  std::string prefix;
  uint64_t number = 0;
  size_t digits = 0;
};
// `e` is a directory entry (its 11-byte short name first). False when the base ends in no digit
// or is only digits.
bool SplitNumberedBase(const uint8_t* e, NumberedBase* out);

// The family of a numbered short name: its base without the number (nor a tail's "~"), from
// its second letter (a deleted entry has lost its first) and at most four letters on (a "~N"
// tail shortens the base as N grows), with its extension. Empty when it holds no number.
std::string NumberFamily(const uint8_t* e);

// True when `next` is the short name a folder gave the file after the one named `prev`:
// - the "~N" tail that keeps a short name unique in its folder, one more (a tail is the lowest
//   number free in that folder, so "~6" was given where "~1" to "~5" were taken; the base loses
//   a letter where the number gains a digit, "DOWNLO~9" then "DOWNL~10");
// - or a camera's count of the same width, one more ("IMG_0012" then "IMG_0013").
// The extensions are the same. A deleted entry has lost its first letter: it matches any.
bool NameContinues(const uint8_t* prev, const uint8_t* next);

}  // namespace korvalin::fat
