// Points the scan-log directory (catalogues, saved scans, preview files) at a folder of the
// test's own, for tests that link the recovery core.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "core/scan_log_store.h"

namespace korvalin::testing {

// $XDG_DATA_HOME becomes `folder` and the store is loaded again from there.
inline void UseScanLogIn(const std::filesystem::path& folder) {
  setenv("XDG_DATA_HOME", folder.c_str(), 1);
  core::ScanLogStore::ResetForTesting();
}

}  // namespace korvalin::testing
