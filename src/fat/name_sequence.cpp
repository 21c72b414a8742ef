/*
 * Reads the numbers in file names to judge the order a folder's entries were written in. Long
 * names are compared one digit run at a time. A short base is cut into its letters and its
 * trailing number, and the family and continuation checks build on that split. Every function
 * works on raw 11-byte short names, blanks included, and keeps no state between calls.
 */
#include "fat/name_sequence.h"

#include <algorithm>

#include "fat/directory_entry.h"

namespace korvalin::fat {

int NameDistance(const std::string& a, const std::string& b) {
  constexpr size_t kAtLeast = 6;
  if (std::min(a.size(), b.size()) < kAtLeast) return -1;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  int apart = 0;
  // Walks both names in step, comparing each digit run as a whole: for "file 0201" against "file
  // 0182" the runs differ, so apart becomes 1, and both indices jump past their runs.
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      // A number cut where one name ends counts as the same as far as it goes.
      const bool cut = ei == a.size() || ej == b.size();
      const size_t n = std::min(ei - i, ej - j);
      // When a run reaches a name's end, only the shorter length is compared: for "Year 20"
      // against "Year 2016", "20" is compared with "20" and no difference is counted.
      if (cut ? a.compare(i, n, b, j, n) != 0 : a.compare(i, ei - i, b, j, ej - j) != 0) ++apart;
      i = ei;
      j = ej;
      continue;
    }
    // A differing character outside a number means the words differ.
    if (a[i] != b[j]) return -1;
    ++i;
    ++j;
  }
  return apart;
}

bool SplitNumberedBase(const uint8_t* e, NumberedBase* out) {
  // Only the 8-byte base is read; its trailing blanks are padding.
  size_t end = 8;
  while (end > 0 && e[end - 1] == ' ') --end;
  size_t start = end;
  while (start > 0 && e[start - 1] >= '0' && e[start - 1] <= '9' && end - start < 7) --start;
  if (start == end || start == 0) return false;
  out->prefix.assign(reinterpret_cast<const char*>(e), start);
  out->digits = end - start;
  out->number = 0;
  for (size_t k = start; k < end; ++k) out->number = out->number * 10 + (e[k] - '0');
  return true;
}

std::string NumberFamily(const uint8_t* e) {
  NumberedBase base;
  if (!SplitNumberedBase(e, &base)) return {};
  // Drops a tail's "~", keeps at most five prefix characters and then skips the first: "DOWNLO~9"
  // and "DOWNL~10" both give "OWNL" plus the extension.
  size_t end = base.prefix.size() - (base.prefix.back() == '~' ? 1 : 0);
  end = std::min<size_t>(end, 5);
  if (end < 2) return {};
  return base.prefix.substr(1, end - 1) + "." +
         std::string(reinterpret_cast<const char*>(e) + 8, 3);
}

bool NameContinues(const uint8_t* prev, const uint8_t* next) {
  if (!std::equal(prev + 8, prev + 11, next + 8)) return false;
  NumberedBase p, n;
  if (!SplitNumberedBase(prev, &p) || !SplitNumberedBase(next, &n) || n.number != p.number + 1) {
    return false;
  }
  const bool tail = p.prefix.back() == '~';
  if (tail != (n.prefix.back() == '~')) return false;
  // Without a tail, the width is fixed. With a tail, the prefix keeps its length or loses one
  // character as the number gains a digit: "DOWNLO~9" (prefix 7, 1 digit) then "DOWNL~10" (prefix
  // 6, 2 digits).
  if (!tail && n.digits != p.digits) return false;
  if (tail && !(n.prefix.size() == p.prefix.size() ||
                (n.digits == p.digits + 1 && n.prefix.size() + 1 == p.prefix.size()))) {
    return false;
  }
  // The shared part of the bases, from the second letter (the tail's "~" excluded).
  const size_t shared = std::min(n.prefix.size(), p.prefix.size()) - (tail ? 1 : 0);
  if (shared < 2 ||
      !std::equal(n.prefix.begin() + 1, n.prefix.begin() + shared, p.prefix.begin() + 1)) {
    return false;
  }
  // The first letters must match unless either entry is deleted, since a deleted entry's first
  // byte holds the deleted mark.
  return IsDeletedEntry(prev) || IsDeletedEntry(next) || prev[0] == next[0];
}

}  // namespace korvalin::fat
