// `korvalin image`: copy a disk, a partition or a range of sectors into an image file.
#include <fmt/core.h>

#include <cstdio>
#include <memory>

#include "app/commands.h"
#include "app/progress.h"
#include "combined/destination_check.h"
#include "combined/scan_source.h"
#include "core/text_format.h"
#include "disk/image_creation.h"
#include "disk/sector_device.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::app {

using core::FormatSize;

namespace {

// `count` 0 means up to the end of the source. A typed 0 is refused by the option check, so 0 only
// comes from leaving --count out.
struct ImageArgs {
  std::string source;
  std::string output;
  uint64_t start = 0;
  uint64_t count = 0;
  bool quiet = false;
  bool overwrite = false;
};

struct ImageProgress {
  Progress* line;
  bool quiet;
};

// Returning kCancelled is how an interrupt stops CreateImage. Otherwise the copied and total byte
// counts and the time left go to the progress line.
int OnImage(void* user, int percent, uint64_t copied, uint64_t total, int64_t seconds_left) {
  auto* p = static_cast<ImageProgress*>(user);
  if (Interrupted()) return kCancelled;
  (void)p;
  Progress::OnScan(p->line, percent, 100, seconds_left, copied, total, 0, 0);
  return 0;
}

int Run(const ImageArgs& args) {
  // The source: a range of a disk or device, as `scan` takes it, but never split into its
  // partitions: an image of a whole disk keeps the partition table.
  std::filesystem::path device;
  // The options give the range unless a disk:N:START:COUNT source gives its own.
  uint64_t start = args.start, count = args.count;
  if (args.source.starts_with("disk:")) {
    int disk = 0;
    uint64_t s = 0, c = 0;
    bool ranged = false;
    if (!combined::ParseDiskSpec(args.source, &disk, &s, &c, &ranged)) {
      fmt::print(stderr, "korvalin: {}: not a disk source: expected disk:N or disk:N:START:COUNT\n",
                 args.source);
      return kExitUsage;
    }
    device = platform::DiskDevicePath(disk);
    if (device.empty()) {
      fmt::print(stderr, "korvalin: {}: there is no disk {} (see 'korvalin disks')\n", args.source,
                 disk);
      return kExitFailure;
    }
    // A range in the source overrides --start and --count.
    if (ranged) start = s, count = c;
  } else {
    // Anything not starting with "disk:" is taken as a path, an image file or a device.
    device = args.source;
  }
  if (platform::IsDirectory(device)) {
    fmt::print(stderr, "korvalin: {}: is a folder, not an image file or a device\n", args.source);
    return kExitFailure;
  }
  // A path that does not exist passes this test; the failure to open it is reported below.
  if (platform::Exists(device) && !platform::IsFileOrBlockDevice(device)) {
    fmt::print(stderr, "korvalin: {}: is neither an image file nor a block device\n", args.source);
    return kExitFailure;
  }
  combined::ImageSource source;
  // Opens the source and fills in the real range, its byte size, whether it is an image file and
  // whether the range fits the device.
  int rc = combined::MeasureImageSource(device, start, count, &source);
  if (rc != kOk) {
    fmt::print(stderr, "korvalin: {}: cannot open for reading: {}\n", args.source, ErrorText(rc));
    return kExitFailure;
  }
  if (!source.in_range) {
    fmt::print(stderr, "korvalin: {}: the range {}+{} lies beyond the device's {} sectors\n",
               args.source, source.start, source.count, source.device_sectors);
    return kExitFailure;
  }
  // From here `count` is the resolved sector count, which the final message reports.
  count = source.count;
  const uint64_t image_bytes = source.bytes;
  const bool is_image = source.is_image;

  std::error_code ec;
  // On an error `ec` is set and the path may come back empty; ImageOutputProblem judges the result
  // before anything is written.
  std::filesystem::path out = std::filesystem::absolute(args.output, ec).lexically_normal();
  // Checked against the source path and the image size, so an output that is the source itself, or
  // one that lacks room, is refused before copying starts.
  if (std::string problem =
          combined::ImageOutputProblem(device, is_image, out, image_bytes, args.overwrite);
      !problem.empty()) {
    fmt::print(stderr, "korvalin: {}: {}\n", args.output, problem);
    return kExitFailure;
  }

  InstallInterruptHandler();
  Progress line(args.quiet);
  line.SetStage("imaging " + args.source);
  ImageProgress p{&line, args.quiet};
  disk::UnreadableTally unreadable;
  rc = disk::CreateImage(device, start, count, out, OnImage, &p, &unreadable, args.overwrite);
  // Finished before any message, so the messages do not land inside the progress line.
  line.Finish();
  if (rc == kCancelled) {
    // The partial image is kept on cancel, not deleted.
    fmt::print(stderr, "korvalin: cancelled; the partial image stays at {}\n", out.string());
    return kExitCancelled;
  }
  if (rc != kOk) {
    fmt::print(stderr, "korvalin: {}: the image could not be made: {}\n", args.output,
               ErrorText(rc));
    return kExitFailure;
  }
  fmt::print("Copied {} sectors ({}) of {} into {}\n", count, FormatSize(image_bytes), args.source,
             out.string());
  if (unreadable.sectors > 0) {
    // The image is whole but for these: recovery from it goes on, and the user knows which
    // part of it is zeros.
    fmt::print(stderr,
               "korvalin: {} sectors could not be read (the first is sector {}): they are zeros "
               "in the image\n",
               unreadable.sectors, unreadable.first);
    // The image is complete, with zeros for the unreadable sectors, yet the exit is 1 so scripts
    // notice.
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

std::function<int()> SetupImage(CLI::App* sub) {
  auto args = std::make_shared<ImageArgs>();
  // Checked as typed: a negative number would otherwise wrap to a huge sector number.
  sub->add_option("--start", args->start, "first sector to copy (default 0)")
      ->check([](const std::string& v) {
        // Refused by its text, because parsed as unsigned, "-1" would turn into a huge sector
        // number.
        return v.starts_with("-") ? std::string("must be a sector number, 0 or more")
                                  : std::string();
      });
  sub->add_option("--count", args->count, "number of sectors to copy (default: to the end)")
      ->check([](const std::string& v) {
        // A value of only zeros ("0", "000") is refused, as is an empty value, since
        // find_first_not_of finds nothing in either.
        return v.starts_with("-") || v.find_first_not_of('0') == std::string::npos
                   ? std::string("must be a number of sectors, 1 or more")
                   : std::string();
      });
  sub->add_flag("-q,--quiet", args->quiet, "no progress on stderr");
  // Both spellings set the same flag.
  sub->add_flag("--overwrite,--force", args->overwrite,
                "replace OUT when it exists (never a link)");
  sub->add_option("SOURCE", args->source, "disk:N[:START:COUNT], a block device or an image")
      ->required();
  sub->add_option("OUT", args->output, "the image file to write")->required();
  return [args]() { return Run(*args); };
}

}  // namespace korvalin::app
