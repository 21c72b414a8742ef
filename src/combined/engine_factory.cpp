#include "combined/engine_factory.h"

#include <vector>

#include "combined/professional_recovery.h"
#include "disk/sector_device.h"
#include "platform/error_codes.h"

namespace korvalin::core {

std::unique_ptr<IFileRecoveryParse> NewEngineForClass(BootClass c, bool professional) {
  // The formatted and deep modes read any partition, whatever it holds.
  if (professional) return std::make_unique<combined::CProfessionalRecovery>();
  return NewQuickEngine(c);
}

namespace {

// The engine for the partition at `start`: the deep modes' engine reads any partition, also one
// whose boot area cannot be read, so only the quick modes need the boot area classified.
std::unique_ptr<IFileRecoveryParse> EngineForArea(disk::SectorDevice& device, uint64_t start,
                                                  bool professional) {
  if (professional) return NewEngineForClass(BootClass::kOther, true);
  std::vector<uint8_t> probe;
  if (ReadBootArea(device, start, &probe) != kOk) return nullptr;
  return NewEngineForClass(ClassifyBootArea(probe.data()), false);
}

}  // namespace

std::unique_ptr<IFileRecoveryParse> CreateEngineForDisk(int disk, uint64_t start, uint64_t count,
                                                        uint16_t drive, bool professional) {
  disk::SectorDevice device;
  if (disk::OpenDiskDevice(disk, &device) != kOk) return nullptr;
  disk::FlushVolume(device.path);
  auto engine = EngineForArea(device, start, professional);
  if (engine) engine->OpenDisk(disk, start, count, drive);
  return engine;
}

std::unique_ptr<IFileRecoveryParse> CreateEngineForImage(const std::filesystem::path& image,
                                                         uint16_t drive, bool professional) {
  if (!professional) return OpenQuickEngine(image, /*whole_image=*/true, 0, 0, drive);
  disk::SectorDevice device;
  if (disk::OpenImageDevice(image, &device) != kOk) return nullptr;
  auto engine = NewEngineForClass(BootClass::kOther, true);
  engine->OpenImage(image, drive);
  return engine;
}

std::unique_ptr<IFileRecoveryParse> CreateEngineForRange(const std::filesystem::path& path,
                                                         uint64_t start, uint64_t count,
                                                         uint16_t drive, bool professional) {
  if (!professional) return OpenQuickEngine(path, /*whole_image=*/false, start, count, drive);
  disk::SectorDevice device;
  if (disk::OpenDevicePath(path, &device) != kOk || start >= device.sector_count) return nullptr;
  auto engine = NewEngineForClass(BootClass::kOther, true);
  engine->OpenRange(path, start, count, drive);
  return engine;
}

}  // namespace korvalin::core
