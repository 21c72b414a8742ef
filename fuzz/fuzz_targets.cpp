/*
 * Feeds arbitrary bytes to one parser or engine per target: MFT records and their attributes, FAT
 * directory entries, file-type identification (also over a source with failing sectors), partition
 * tables, catalogue files with the scan-log index, and full deep and quick scans. Targets that
 * need a file write the input into a memory file and open it through its /proc path. Scans and the
 * catalogue target share a per-process scratch folder, whose "data" subfolder serves as
 * XDG_DATA_HOME, and remove what they wrote after each input. Every target returns 0 and discards
 * the results of its calls. FindTarget maps a target name to its function.
 */
#include "fuzz_targets.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "combined/engine_factory.h"
#include "combined/professional_recovery.h"
#include "core/categories.h"
#include "core/found_file_catalog.h"
#include "core/scan_log_store.h"
#include "disk/partition_table.h"
#include "disk/little_endian.h"
#include "disk/sector_device.h"
#include "fat/directory_entry.h"
#include "fat/long_name.h"
#include "filetype/carving_context.h"
#include "filetype/identify.h"
#include "filetype/sector_source.h"
#include "ntfs/fast_ntfs_recovery.h"
#include "ntfs/compressed_stream.h"
#include "ntfs/file_name.h"
#include "ntfs/mft_layout.h"
#include "ntfs/mft_record.h"
#include "ntfs/run_list.h"

namespace korvalin::fuzz {

namespace {

// The bytes as a file the disk layer can open: a memory file, seen through /proc.
class MemoryImage {
 public:
  // memfd_create gives an anonymous in-memory file. The loop handles short writes and stops on an
  // error, which can leave a partial file. If creation fails, ok() reports false.
  MemoryImage(const uint8_t* data, size_t size) {
    fd_ = memfd_create("korvalin-fuzz", 0);
    if (fd_ < 0) return;
    size_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  // Closing the descriptor drops the file and makes path() useless, so any engine opened on it
  // must be destroyed first.
  ~MemoryImage() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::filesystem::path path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_ = -1;
};

// A scratch folder for the scan log and copies, emptied after each input.
const std::filesystem::path& Scratch() {
  // Built once per process. The pid in the name keeps parallel fuzz processes apart, and
  // XDG_DATA_HOME is pointed at "data" below it.
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = std::filesystem::temp_directory_path() /
                              ("korvalin-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
    return d;
  }();
  return dir;
}

// After a scan: every file found copied out (64 at most) below `out`, and the top level listed
// with its paths and the folders' contents.
void CopyAndList(core::IFileRecoveryParse& engine, const std::filesystem::path& out) {
  core::RecordList all;
  // Asks for every known extension plus the "other" token, so every category is collected.
  engine.CollectByType(core::KnownExtensionText() + "|" + std::string(core::kOtherToken), &all);
  int copied = 0;
  for (const core::FoundFileRecord& r : all) {
    // The counter is raised before the check, so copies 1 to 64 are made, each into a folder named
    // by its number, and the 65th record stops the loop.
    if (++copied > 64) break;
    engine.Recover(&r, out / std::to_string(copied), 0);
  }
  core::RecordList top;
  // Lists the top level, then the children of each directory at level 1. Paths and lists are
  // discarded.
  engine.ListChildren(nullptr, 0, &top);
  for (const core::FoundFileRecord& r : top) {
    std::string path;
    engine.GetFullPath(r, &path);
    core::RecordList below;
    if (r.IsDirectory) engine.ListChildren(&r, 1, &below);
  }
}

}  // namespace

int MftRecord(const uint8_t* data, size_t size) {
  if (size < 512 || size > 65536) return 0;
  // ApplyFixups writes into the record, and the fuzzer's input is const, so the record is copied
  // first.
  std::vector<uint8_t> record(data, data + size);
  ntfs::HasFileSignature(record.data(), record.size());
  ntfs::ApplyFixups(record.data(), record.size());
  ntfs::ReadRecordHeader(record.data());
  ntfs::AttributeWalker walker(record.data(), record.size());
  ntfs::AttributeView a;
  int attributes = 0;
  // The counter caps the walk at 4095 attributes, whatever the walker returns.
  while (walker.Next(&a) && ++attributes < 4096) {
    const uint8_t* value;
    uint32_t length;
    // Both the resident and the non-resident accessors are called on every attribute, whichever
    // kind it is.
    a.ResidentValue(&value, &length);
    uint64_t data_size, initialized;
    a.NonResidentSizes(&data_size, &initialized);
    if (a.non_resident) {
      std::vector<ntfs::DataRun> runs;
      ntfs::DecodeRunList(a, &runs);
      ntfs::TotalClusters(runs);
    }
    if (a.type == ntfs::kAttrFileName) {
      ntfs::FileName fn;
      ntfs::ParseFileName(a, &fn);
    }
  }
  ntfs::FileName fn;
  ntfs::PreferredFileName(record.data(), record.size(), &fn);
  ntfs::RemovedFileName(record.data(), record.size(), &fn);
  // The same bytes as one compression unit of LZNT1 data (16 clusters of 4 KiB at most).
  std::vector<uint8_t> unit(16 * ntfs::kLznt1ChunkBytes);
  size_t produced = 0;
  // Decompresses the raw input, not the fixed-up copy.
  ntfs::DecompressLznt1(data, size, unit.data(), unit.size(), &produced);
  return 0;
}

int FatDirectory(const uint8_t* data, size_t size) {
  if (size < fat::kEntrySize) return 0;
  // Each whole 512-byte sector is tested. A trailing partial sector is ignored.
  for (size_t off = 0; off + 512 <= size; off += 512) fat::IsDirectorySector(data + off, 512);
  if (size >= 64) fat::IsDotPairSector(data);
  fat::LongNameAccumulator names;
  for (size_t off = 0; off + fat::kEntrySize <= size; off += fat::kEntrySize) {
    const uint8_t* e = data + off;
    // A successor is passed only when a whole entry follows. Otherwise the last entry is checked
    // with nullptr.
    const uint8_t* next = off + 2 * fat::kEntrySize <= size ? e + fat::kEntrySize : nullptr;
    // An entry is kept if it is plausible under either source. Otherwise the long-name parts
    // gathered so far are dropped, so they cannot attach to a later entry.
    if (!fat::IsPlausibleEntry(e, next, fat::EntrySource::kRawSector) &&
        !fat::IsPlausibleEntry(e, next, fat::EntrySource::kDirectory)) {
      names.Reset();
      continue;
    }
    if (fat::IsLongNameEntry(e)) {
      names.Add(e);
      continue;
    }
    // A short entry ends a long-name run, and the parts gathered so far are handed to it.
    names.TakeFor(e);
    fat::BuildShortName(e, (fat::EntryAttributes(e) & fat::kAttrDirectory) != 0);
    uint64_t t;
    fat::DecodeCreationTime(e, &t);
    fat::DecodeWriteTime(e, &t);
    fat::DecodeAccessDate(e, &t);
  }
  return 0;
}

// Sectors in memory of which every `period`-th one (from `phase`) cannot be read, as on a failing
// disk: a request that touches one of them fails whole.
struct FailingSectors {
  filetype::MemorySectors sound;
  uint64_t period;
  uint64_t phase;
  static int Read(void* context, uint64_t first, uint32_t count, uint32_t sector_size,
                  uint8_t* out, uint32_t* read) {
    auto* self = static_cast<FailingSectors*>(context);
    *read = 0;
    // The first bad sector at or after `first` is the one with s % period == phase % period. With
    // period 5 and phase 2, first 8 gives (2 + 5 - 3) % 5 = 4, so the bad sector is 12. A request
    // for sectors 8 to 11 succeeds, and one for 8 to 12 fails.
    const uint64_t next_bad =
        first + (self->phase + self->period - first % self->period) % self->period;
    // Any request that touches a bad sector fails whole and leaves *read at 0.
    if (next_bad < first + count) return kErrReadFault;
    return self->sound.source().Read(first, count, sector_size, out, read);
  }
  filetype::SectorSource source() {
    // Starts from the memory source, so its other fields are kept, and swaps in this object's Read
    // and context.
    filetype::SectorSource s = sound.source();
    s.context = this;
    s.read = Read;
    return s;
  }
};

int Identify(const uint8_t* data, size_t size) {
  // Inputs from 1 byte to 4 MiB.
  if (size == 0 || size > (1 << 22)) return 0;
  filetype::MemorySectors sectors({data, size}, 512);
  filetype::CarvingContext ctx;
  filetype::CarvedFile carved;
  // Inputs shorter than 512 bytes have their first sector zero-padded.
  std::vector<uint8_t> first(512, 0);
  std::copy_n(data, std::min<size_t>(size, 512), first.begin());
  filetype::IdentifyAndMeasure(ctx, 512, sectors.source(), first.data(), first.size(), 0, {},
                               &carved);
  // The same file on a disk with bad sectors after its first, placed by the input's last byte.
  const uint8_t last = data[size - 1];
  // The period is 2 to 62 and the phase 1 to 5. For example, a last byte of 200 gives period 2 +
  // 17 = 19 and phase 1 + 3 = 4, so sectors 4, 23, 42 and so on fail.
  FailingSectors failing{filetype::MemorySectors({data, size}, 512), 2u + last % 61u,
                         1u + last / 61u};
  // The same context is passed again, so whatever the first call left in it feeds the second.
  filetype::IdentifyAndMeasure(ctx, 512, failing.source(), first.data(), first.size(), 0, {},
                               &carved);
  return 0;
}

int DeepScan(const uint8_t* data, size_t size) {
  if (size < 512 || size > (8 << 20)) return 0;
  MemoryImage image(data, size);
  if (!image.ok()) return 0;
  const std::filesystem::path& scratch = Scratch();
  core::ScanLogStore::ResetForTesting();
  {
    combined::CProfessionalRecovery engine;
    // Copying and listing happen only when both the open and the scan succeed.
    if (engine.OpenImage(image.path(), 0) == kOk && engine.Scan(nullptr) == kOk) {
      CopyAndList(engine, scratch / "out");
    }
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing.
  std::filesystem::remove_all(scratch / "out", ec);
  std::filesystem::remove_all(scratch / "data", ec);
  return 0;
}

int PartitionTable(const uint8_t* data, size_t size) {
  if (size < 512 || size > (1 << 20)) return 0;
  MemoryImage image(data, size);
  disk::SectorDevice device;
  // ok() is tested first, so a path built from descriptor -1 is never opened.
  if (!image.ok() || disk::OpenImageDevice(image.path(), &device) != kOk) return 0;
  std::vector<disk::TablePartition> parts;
  disk::ReadPartitionTable(device, &parts);
  return 0;
}

namespace {

void WriteBytes(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Lists the records under `key` and below, as a folder tree is opened; at most `budget` records
// in all.
void WalkCatalogue(core::CFoundFileCatalog& catalog, uint64_t key, int depth, int* budget) {
  core::RecordList children;
  // Depth above 8 or a failed listing stops the recursion. This bounds folder chains that loop
  // back on themselves.
  if (depth > 8 || catalog.ListUnder(key, &children) != kOk) return;
  uint32_t count = 0;
  catalog.CountUnder(key, &count);
  for (const core::FoundFileRecord& r : children) {
    // The budget is shared by every level and by both walks, and it is lowered before each record,
    // so at most 256 records are handled in all.
    if (--*budget < 0) return;
    catalog.FullPath(r);
    core::RecordList chain;
    catalog.BuildPathChain(r, &chain);
    if (r.IsDirectory) {
      WalkCatalogue(catalog, core::RelationKey(depth + 1, r.OwnId), depth + 1, budget);
    }
  }
}

}  // namespace

// Input: three 16-bit lengths, then the record file, "_Relation", "_DirInfo" and, with what is
// left, the scan-log index.
int Catalogue(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  // Each length is up to 65,535.
  size_t lengths[3] = {le16(data, 0), le16(data, 2), le16(data, 4)};
  size_t at = 6;
  const std::filesystem::path& scratch = Scratch();
  const std::filesystem::path folder = scratch / "catalogue";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  const char* suffixes[3] = {"", "_Relation", "_DirInfo"};
  for (int i = 0; i < 3; ++i) {
    // Each length is cut to what is left. For example, 20 bytes with lengths of 10 each give found
    // 10 bytes (6 to 15), found_Relation 4 bytes, found_DirInfo none, and an empty index.
    const size_t n = std::min(lengths[i], size - at);
    // The names match the "found" prefix passed to OpenCatalogIn.
    WriteBytes(folder / (std::string("found") + suffixes[i]), data + at, n);
    at += n;
  }
  {
    core::CFoundFileCatalog catalog;
    if (catalog.OpenCatalogIn(folder, "found") == kOk) {
      int budget = 256;
      WalkCatalogue(catalog, 0, 0, &budget);
      WalkCatalogue(catalog, core::RelationKey(0, 0), 0, &budget);
      core::RecordList all;
      catalog.CollectByType(core::KnownExtensionText() + "|" + std::string(core::kOtherToken),
                            &all);
      core::FoundFileRecord r;
      // Record numbers 0 and 0xFFFFFFFF are tried as edge values.
      for (uint32_t id = 0; id < 8; ++id) catalog.FindDirectoryRecord(id, &r);
      catalog.ReadRecord(0, &r);
      catalog.ReadRecord(0xFFFFFFFF, &r);
    }
  }
  // The scan-log index of the saved scans, loaded and searched as a continued scan does.
  core::ScanLogStore::ResetForTesting();
  std::filesystem::path index_dir = core::ScanLogStore::Instance().directory();
  std::filesystem::create_directories(index_dir, ec);
  // The rest of the input becomes the index's "config" file. The store is reset again so that its
  // next instance loads it.
  WriteBytes(index_dir / "config", data + at, size - at);
  core::ScanLogStore::ResetForTesting();
  core::ScanLogStore& store = core::ScanLogStore::Instance();
  core::ScanEntry entry;
  // Loops over a copy of entries(), so the loop does not depend on the store's list staying
  // unchanged during the searches.
  for (const core::ScanEntry& e : std::vector<core::ScanEntry>(store.entries())) {
    if (store.FindSavedScanForImage(e.image_path, &entry, e.start, e.count)) {
      std::string name;
      store.FindCatalogueByPrefix("found", &name, store.CurrentScanFolder());
    }
  }
  std::filesystem::remove_all(folder, ec);
  std::filesystem::remove_all(scratch / "data", ec);
  return 0;
}

// The bytes as a partition image, scanned by the quick engine the factory picks (NTFS: boot
// sector, MFT walk, folders; FAT: boot sector, FAT chains, directory walk), then every file
// found copied out.
int QuickScan(const uint8_t* data, size_t size) {
  if (size < 512 || size > (8 << 20)) return 0;
  MemoryImage image(data, size);
  if (!image.ok()) return 0;
  const std::filesystem::path& scratch = Scratch();
  core::ScanLogStore::ResetForTesting();
  {
    std::unique_ptr<core::IFileRecoveryParse> engine =
        core::CreateEngineForImage(image.path(), 0, false);
    if (engine && engine->Scan(nullptr) == kOk) CopyAndList(*engine, scratch / "out");
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch / "out", ec);
  std::filesystem::remove_all(scratch / "data", ec);
  return 0;
}

// An unknown name gives nullptr.
Target FindTarget(const std::string& name) {
  if (name == "mft_record") return MftRecord;
  if (name == "fat_directory") return FatDirectory;
  if (name == "identify") return Identify;
  if (name == "deep_scan") return DeepScan;
  if (name == "partition_table") return PartitionTable;
  if (name == "catalogue") return Catalogue;
  if (name == "quick_scan") return QuickScan;
  return nullptr;
}

}  // namespace korvalin::fuzz
