// What the desktop program scans and what it found: one scan target per partition or image
// (its engine lives as long as the target), and the found files gathered from all of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "combined/scan_session.h"
#include "combined/scan_source.h"
#include "core/file_recovery_parse.h"
#include "core/found_file_record.h"

namespace korvalin::gui {

struct ScanTarget {
  combined::Partition partition;
  std::string label;  // how windows name it: "/dev/sdb1", "card.img", "disk.img#2"
  // Its scan: the engine (which lives as long as the session), a quick scan's folder.
  std::unique_ptr<combined::ScanSession> session;
  // Null when not scanned: no engine reads it, or the scan was stopped before it.
  core::IFileRecoveryParse* engine() const { return session ? session->engine() : nullptr; }
};

// A found file or folder and the target whose engine found it.
struct FoundItem {
  uint32_t target = 0;
  core::FoundFileRecord record{};
  // The level of the folder tree the record lies at (1 at the top); 0 when not known (files
  // gathered by category). A folder's contents are listed with its level as the depth.
  uint32_t level = 0;
};

// A key that tells found items apart across targets and the engines inside one target.
inline uint64_t ItemKey(const FoundItem& item) {
  return (uint64_t{item.target} << 40) | (uint64_t{item.record.Engine & 0xFF} << 32) |
         item.record.RecordNo;
}

// What a progress window says it works on: `number_key`'s text with the partition number for a
// partition of a disk, else `other_key`'s text and the target's label.
std::string StageText(const ScanTarget& target, const char* number_key, const char* other_key);

// Ends the targets' scan sessions: the engines go, and the folders of quick scans (they are
// not saved scans).
void ReleaseTargets(std::vector<ScanTarget>* targets);

}  // namespace korvalin::gui
