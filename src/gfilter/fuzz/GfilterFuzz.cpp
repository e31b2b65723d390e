// Fuzz target: a colour-filter file as shared data brings it, any bytes.
//
// The input is the file's text: the reader must either give a mode and
// eight finite parameters or refuse it, and read the same again from its
// own bytes (nothing depends on memory past the text). A crash found here
// becomes a corpus entry (corpus/) and a regression test in src/gfilter/test.

#include "gfilter/Gfilter.h"

#include "testkit/KboFuzz.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (kboFuzzQuietLog(), true);
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    GfilterFile file;
    if (!gfilterParseFile(text, file))
        return 0;
    for (float v : file.values)
        if (!std::isfinite(v))
            __builtin_trap();
    GfilterFile again;
    if (!gfilterParseFile(text, again) || again.mode != file.mode
        || std::memcmp(again.values, file.values, sizeof file.values) != 0)
        __builtin_trap();
    return 0;
}
