// How sizes, times and remaining times are shown to the user.
#pragma once

#include <cstdint>
#include <string>

namespace korvalin::core {

// "%.2f TB|GB|MB|KB" or "%d Bytes".
std::string FormatSize(uint64_t bytes);
// "%d Hour %d Min", "%d Min %d Sec" or "%d Sec".
std::string FormatRemaining(int64_t seconds);
// A FILETIME as the file list shows it: "%d-%d-%d %02d:%02d:%02d" (year, month, day, hour,
// minute, second), in UTC as recorded; empty for 0 or before 1970.
std::string FiletimeToListText(uint64_t filetime);
// A Windows FILETIME as ISO 8601 UTC ("2024-03-05T14:07:09Z"); empty for 0 or out of range.
std::string FiletimeToIso(uint64_t filetime);
// "1 file", "2 files": `count` and `noun`, with an "s" unless the count is 1.
std::string Counted(uint64_t count, const std::string& noun);
// A FILETIME as nanoseconds since 1970 (UTC); -1 for 0 (unknown) and times before 1970, which
// the listings leave out too.
int64_t FiletimeToUnixNanoseconds(uint64_t filetime);

}  // namespace korvalin::core
