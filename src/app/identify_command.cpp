// `korvalin identify FILE...`: for each file, the type that carving would detect if the file
// began at a sector of a disk, and the length that type's rule measures, reading the following
// sectors from the file itself.
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "fat/directory_entry.h"
#include "filetype/identify.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::app {

namespace {

constexpr uint32_t kSectorSize = 512;

// An ordinary file seen as 512-byte sectors; its last partial sector reads as if padded with
// zeros, as it would be on a disk.
struct PaddedFile {
  platform::Handle handle = platform::kInvalidHandle;
  uint64_t size = 0;
};

// Reads with ReadAt until `want` bytes are in or the file ends, zero-fills the rest, and reports
// every requested sector as read. For a 1000-byte file, sector 1 gives 488 file bytes and 24
// zeros; sector 5 skips the loop and comes back all zeros.
int ReadPaddedSectors(void* context, uint64_t first_lba, uint32_t count, uint32_t sector_size,
                      uint8_t* out, uint32_t* sectors_read) {
  auto* file = static_cast<PaddedFile*>(context);
  uint64_t offset = first_lba * sector_size;
  size_t want = size_t{count} * sector_size;
  size_t have = 0;
  while (have < want && offset + have < file->size) {
    size_t done = 0;
    int rc = platform::ReadAt(file->handle, out + have, want - have, offset + have, &done);
    // On a read error only the sectors already filled whole are reported.
    if (rc != kOk) {
      *sectors_read = static_cast<uint32_t>(have / sector_size);
      return rc;
    }
    // A read that returns nothing ends the loop, so a file that shrinks while open cannot spin
    // here; the rest is zeros.
    if (done == 0) break;
    have += done;
  }
  std::memset(out + have, 0, want - have);
  *sectors_read = count;
  return kOk;
}

int IdentifyOne(const std::string& path) {
  if (platform::IsDirectory(path)) {
    fmt::print(stderr, "korvalin: {}: is a folder\n", path);
    return kExitFailure;
  }
  PaddedFile file;
  int rc = platform::OpenReadOnly(path, &file.handle);
  if (rc == kOk) rc = platform::GetSize(file.handle, &file.size);
  if (rc != kOk) {
    platform::Close(file.handle);
    fmt::print(stderr, "korvalin: {}: {}\n", path, ErrorText(rc));
    return kExitFailure;
  }
  // From here on the handle is closed on every return; the earlier failure path closes it itself.
  std::unique_ptr<PaddedFile, void (*)(PaddedFile*)> closer(
      &file, [](PaddedFile* f) { platform::Close(f->handle); });
  if (file.size == 0) {
    fmt::print("{}: empty file\n", path);
    return kExitOk;
  }

  filetype::SectorSource source;
  source.context = &file;
  source.read = ReadPaddedSectors;
  // Rounded up, so a 1000-byte file is 2 sectors and its tail sector is reachable.
  source.sector_count = (file.size + kSectorSize - 1) / kSectorSize;
  std::vector<uint8_t> sector(kSectorSize);
  uint32_t got = 0;
  rc = source.Read(0, 1, kSectorSize, sector.data(), &got);
  if (rc != kOk) {
    fmt::print(stderr, "korvalin: {}: {}\n", path, ErrorText(rc));
    return kExitFailure;
  }

  filetype::CarvingContext context;
  // Carving needs a test for FAT directory sectors; the FAT one is handed in.
  context.directory_sector_test = fat::IsDirectorySector;
  filetype::CarvedFile carved;
  rc = filetype::IdentifyAndMeasure(context, kSectorSize, source, sector.data(), sector.size(), 0,
                                    filetype::ScanProgress{}, &carved);
  // Looked up before `rc` is known. The kOk branch uses `row` unchecked, while the
  // invalid-parameter branches test it for null.
  const filetype::SignatureRow* row = filetype::FirstRowForCode(carved.code);
  if (rc == kOk) {
    fmt::print("{}: {}, {} bytes (file is {} bytes)\n", path, row->extension, carved.length,
               file.size);
  } else if (rc == kErrInvalidParameter && row != nullptr) {
    fmt::print("{}: {}, recognised but not carved (file is {} bytes)\n", path, row->extension,
               file.size);
  } else if (rc == kErrInvalidParameter) {
    fmt::print("{}: no known type (file is {} bytes)\n", path, file.size);
  } else {
    fmt::print(stderr, "korvalin: {}: {}\n", path, ErrorText(rc));
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

std::function<int()> SetupIdentify(CLI::App* sub) {
  auto files = std::make_shared<std::vector<std::string>>();
  sub->add_option("FILE", *files, "files to identify")->required();
  return [files]() {
    int status = kExitOk;
    for (const auto& f : *files) {
      // Each file is tried even after one fails; the exit status is 1 if any did.
      if (IdentifyOne(f) != kExitOk) status = kExitFailure;
    }
    return status;
  };
}

}  // namespace korvalin::app
