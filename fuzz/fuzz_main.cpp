// The libFuzzer entry of one harness, chosen when it is compiled (KRT_FUZZ_HARNESS).

#include "fuzz/harnesses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return krt_fuzz::KRT_FUZZ_HARNESS(data, size);
}
