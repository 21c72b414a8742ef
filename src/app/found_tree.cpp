/*
 * Walks an engine's found folders depth first with an explicit stack of frames. Each frame holds
 * one folder's listing from ListChildren and a cursor into it, so only the folders on the current
 * path are kept. Each entry goes to `visit` before its own folder is listed. A set of (level, id)
 * pairs keeps a folder from being entered twice at one level, and kMaxLevels bounds the depth.
 */
#include "app/found_tree.h"

#include <set>
#include <utility>
#include <vector>

#include "platform/error_codes.h"

namespace korvalin::app {

namespace {
constexpr uint32_t kMaxLevels = 4096;
}

std::string FoundEntry::Path() const {
  std::string p = folder + std::string(core::RecordName(record));
  if (record.IsDirectory) p += '/';
  return p;
}

int WalkFoundTree(core::IFileRecoveryParse& engine,
                  const std::function<bool(const FoundEntry&)>& visit) {
  std::set<std::pair<uint32_t, uint64_t>> entered;  // (level, engine + id) of folders walked
  struct Frame {
    core::RecordList children;
    size_t next = 0;
    std::string folder;
    uint32_t level;
  };
  std::vector<Frame> stack;
  stack.push_back({{}, 0, "", 1});
  int rc = engine.ListChildren(nullptr, 0, &stack.back().children);
  if (rc != kOk) return rc;
  while (!stack.empty()) {
    // `f` and `r` point into `stack`; the child frame is built before push_back, which can move
    // the frames and leave both dangling.
    Frame& f = stack.back();
    if (f.next >= f.children.size()) {
      stack.pop_back();
      continue;
    }
    const core::FoundFileRecord& r = f.children[f.next++];
    FoundEntry e{r, f.folder, f.level};
    if (!visit(e)) return kCancelled;
    if (!r.IsDirectory || f.level >= kMaxLevels) continue;
    uint64_t id = (uint64_t{r.Engine} << 32) | r.OwnId;
    if (!entered.insert({f.level, id}).second) continue;
    Frame child{{}, 0, e.Path(), f.level + 1};
    // A folder whose listing fails is skipped without a word; only the top level's error is
    // returned.
    if (engine.ListChildren(&r, f.level, &child.children) != kOk) continue;
    stack.push_back(std::move(child));
  }
  return kOk;
}

}  // namespace korvalin::app
