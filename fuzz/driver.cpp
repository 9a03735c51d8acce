// The libFuzzer entry of one target; the build names the target's routine
// in QX_FUZZ_ENTRY.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return QX_FUZZ_ENTRY(data, size); }
