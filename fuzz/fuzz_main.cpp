// The libFuzzer entry of one target, chosen when the fuzz build compiles this file
// (KORVALIN_FUZZ_TARGET names a function of fuzz_targets.h).
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return korvalin::fuzz::KORVALIN_FUZZ_TARGET(data, size);
}
