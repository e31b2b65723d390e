/*
 * Formats one already counted line, adds a thinning note chosen by its number n, and hands it to
 * the installed writer.
 */
#include "xpl/XlogLimit.h"

#include <fmt/format.h>

#include <iterator>

void xlogWriteLimitedV(const XlogLimit& limit, uint64_t n, int level, int module, const char* file,
    const char* function, int line, fmt::string_view format, fmt::format_args args)
{
    fmt::memory_buffer text;
    fmt::vformat_to(std::back_inserter(text), format, args);
    // With the defaults, n = 32 gets the first note and n = 1024 gets " (1024 so far)".
    if (n == limit.budget() && limit.every() > 1)
        fmt::format_to(std::back_inserter(text), " (further lines like this: one in {})", limit.every());
    else if (n > limit.budget())
        fmt::format_to(std::back_inserter(text), " ({} so far)", n);
    // fmt adds no terminator, and "%s" reads up to this zero.
    text.push_back('\0');
    xlogGetFuncs().write(level, module, file, function, line, "%s", text.data());
}
