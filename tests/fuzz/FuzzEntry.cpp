// One libFuzzer program per target: CORVANE_FUZZ_TARGET names the target.
#include "tests/fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

// libFuzzer calls this once before any input, so global parser settings match the program's.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzTargets::prepareProcess();
    return 0;
}

// Aborting turns a returned fault into a crash libFuzzer records, with the input kept.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string fault = FuzzTargets::CORVANE_FUZZ_TARGET(data, size);
    if (!fault.empty()) {
        std::fputs("fault: ", stderr);
        std::fwrite(fault.data(), 1, fault.size(), stderr);
        std::fputs("\n", stderr);
        std::abort();
    }
    return 0;
}
