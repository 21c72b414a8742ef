// The fuzz targets: each takes any bytes and must end without a crash, a hang, a sanitizer
// report or a write outside its scratch folder. libFuzzer drives them in the fuzz build
// (fuzz/CMakeLists.txt, tools/fuzz.sh); the test suite replays the inputs kept under
// fuzz/regressions/<target>/ through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvalin::fuzz {

// An MFT file record: fix-ups, the attribute walk, run lists, $FILE_NAME, the name a record is
// reported under; the same bytes as LZNT1-compressed data.
int MftRecord(const uint8_t* data, size_t size);
// Sectors of FAT directory entries: the directory-sector tests, entries, long names.
int FatDirectory(const uint8_t* data, size_t size);
// Every header test and length rule, on the bytes as the start of a file.
int Identify(const uint8_t* data, size_t size);
// The bytes as a whole disk or partition image, scanned by the combined deep engine (the quick
// engines, the deep NTFS and FAT engines, carving), then every file found copied out.
int DeepScan(const uint8_t* data, size_t size);
// The bytes as the first sectors of a disk: MBR and GPT partition tables.
int PartitionTable(const uint8_t* data, size_t size);

// A saved scan reopened: the catalogue's record file, "_Relation" and "_DirInfo" read, listed,
// collected and walked up to the root; the scan-log index loaded and searched.
int Catalogue(const uint8_t* data, size_t size);
// The bytes as a partition image scanned by its quick engine, then every file found copied out.
int QuickScan(const uint8_t* data, size_t size);

// The target of a given name (the folder names under fuzz/regressions), or null.
using Target = int (*)(const uint8_t*, size_t);
Target FindTarget(const std::string& name);

}  // namespace korvalin::fuzz
