/*
 * Maps a Windows pipe name, "\\.\pipe\NAME", to the path of NAME in the "pipes" run directory, and
 * gives an empty string when the prefix, the name or the directory will not do.
 */
#include "hcs/HcsPipe.h"

#include "xpl/Xroot.h"

#include <cctype>

namespace {

constexpr std::string_view kPrefix = "\\\\.\\pipe\\";

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool hasPrefix(std::string_view text)
{
    if (text.size() < kPrefix.size())
        return false;
    for (size_t i = 0; i < kPrefix.size(); ++i) {
        const char want = kPrefix[i];
        const char got = text[i];
        // Only the input is lowered, so kPrefix must stay in lower case; "//./PIPE/x" passes too.
        if (isSeparator(want) ? !isSeparator(got) : std::tolower(static_cast<unsigned char>(got)) != want)
            return false;
    }
    return true;
}

} // namespace

std::string hcsPipePath(std::string_view pipeName)
{
    if (!hasPrefix(pipeName))
        return {};
    const std::string_view name = pipeName.substr(kPrefix.size());
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/") != std::string_view::npos
        || name.find('\0') != std::string_view::npos)
        return {};
    const std::filesystem::path dir = xplRunSubDir("pipes");
    if (dir.empty())
        return {};
    return (dir / std::string(name)).string();
}
