// Copies one found file that lies in a single contiguous range of an image through the shared
// copy-out frame, as every engine does. Used by copy_out_vs_cp.sh.
// Usage: copy_out_bench IMAGE FIRST_SECTOR BYTES DESTINATION
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/copy_out.h"
#include "core/file_recovery_parse.h"

using namespace korvalin;

namespace {

class OneRangeEngine : public core::IFileRecoveryParse {
 public:
  explicit OneRangeEngine(const char* image) { disk::OpenImageDevice(image, &device_); }
  int Copy(const core::FoundFileRecord& r, const char* to) { return copy_out_.Recover(&r, to, 0); }

 private:
  disk::SectorDevice device_;
  core::CopyOut copy_out_{this, [this](const core::FoundFileRecord& r,
                                       std::unique_ptr<core::FileDataSource>* out) {
                            *out = std::make_unique<core::ExtentDataSource>(
                                device_, 512,
                                std::vector<core::Extent>{{r.MetaLba, (r.Size + 511) / 512}});
                            return 0;
                          }};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s IMAGE FIRST_SECTOR BYTES DESTINATION\n", argv[0]);
    return 2;
  }
  OneRangeEngine engine(argv[1]);
  core::FoundFileRecord r{};
  r.MetaLba = std::strtoull(argv[2], nullptr, 10);
  r.Size = std::strtoull(argv[3], nullptr, 10);
  core::SetRecordName(&r, "big.bin");
  auto start = std::chrono::steady_clock::now();
  int rc = engine.Copy(r, argv[4]);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f\n", s);
  return rc == 0 ? 0 : 1;
}
