/*
 * Writes .desktop launcher files and reads the argument text back out of them. Writing splits the
 * arguments by the Windows rules, quotes each one for the Exec line, then escapes the finished
 * line as a desktop-entry string; reading undoes these layers in the reverse order. The untouched
 * argument text is also stored under its own key, and the reader prefers it, so the Exec line is
 * taken apart only for launchers that lack that key. The functions share no mutable state, so the
 * file is the only link between a write and a later read.
 */
#include "utl/UtlShortcut.h"

#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xlog.h"

#include <QString>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kGroup = "[Desktop Entry]";
// The argument text as written, kept verbatim next to the Exec line.
constexpr const char* kArgsKey = "X-KestraBox-Arguments";

// Windows command-line splitting: blanks separate, double quotes group,
// 2n backslashes before a quote give n and the quote groups, 2n+1 give n and
// a literal quote; other backslashes are literal.
std::vector<std::string> splitCommandLine(const std::string& text)
{
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = text.size();
    while (true) {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
            if (text[i] == '\\') {
                size_t slashes = 0;
                while (i < n && text[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // An even run leaves the quote unread, so the next pass sees it and toggles
                // grouping; an odd run consumes it as text. Thus a\\"b c" gives a\b c, while
                // a\\\"b gives a\"b.
                if (i < n && text[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (text[i] == '"') {
                // The quote toggles grouping without ending the argument: a"b c"d is the one
                // argument ab cd, and "" alone yields an empty argument. An unclosed quote groups
                // up to the end of the text.
                quoted = !quoted;
                ++i;
            } else {
                arg += text[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// The inverse of splitCommandLine for one argument.
std::string quoteCommandLineArg(const std::string& arg)
{
    // An empty argument needs quotes or it would vanish on splitting. Backslashes alone need none,
    // because the splitter takes them literally when no quote follows.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t slashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            // Backslashes are held back until the next character shows whether they stand before a
            // quote and must be doubled.
            ++slashes;
        } else if (c == '"') {
            out.append(slashes * 2 + 1, '\\');
            slashes = 0;
        } else {
            out.append(slashes, '\\');
            slashes = 0;
        }
        if (c != '\\')
            out += c;
    }
    out.append(slashes * 2, '\\');
    out += '"';
    return out;
}

// Escapes of a desktop-entry string value.
std::string escapeValue(const std::string& v)
{
    std::string out;
    // Line breaks must not reach the file raw, since the reader works line by line. A leading
    // blank becomes \s because the reader skips blanks after the equals sign.
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == ' ' && i == 0)
            out += "\\s";
        else
            out += c;
    }
    return out;
}

std::string unescapeValue(const std::string& v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // A lone backslash at the end has nothing to escape and is kept as it is.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const char e = v[++i];
        switch (e) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        // An unknown escape keeps its backslash, so no text is lost.
        default:
            out += '\\';
            out += e;
        }
    }
    return out;
}

// One argument of an Exec line: quoted when it holds a reserved character,
// "%" doubled (field codes are not ours).
std::string quoteExecArg(const std::string& arg)
{
    static const std::string kReserved = std::string(" \t\n\"'\\><~|&;$*?#()`");
    const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
    std::string out;
    if (quote)
        out += '"';
    // The backslashes added here are doubled once more when the whole line passes through
    // escapeValue: $ becomes \$ here and \\$ in the file.
    for (const char c : arg) {
        if (c == '%')
            out += "%%";
        else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            (out += '\\') += c;
        else
            out += c;
    }
    if (quote)
        out += '"';
    return out;
}

// Splits an Exec value (string escapes already removed).
std::vector<std::string> splitExec(const std::string& exec)
{
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = exec.size();
    while (true) {
        while (i < n && exec[i] == ' ')
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool field = false;
        if (exec[i] == '"') {
            ++i;
            while (i < n && exec[i] != '"') {
                // Inside quotes a backslash makes the next character literal, so an escaped quote
                // does not end the argument.
                if (exec[i] == '\\' && i + 1 < n)
                    ++i;
                arg += exec[i++];
            }
            ++i; // closing quote
        } else {
            while (i < n && exec[i] != ' ')
                arg += exec[i++];
        }
        std::string plain;
        for (size_t k = 0; k < arg.size(); ++k) {
            if (arg[k] == '%' && k + 1 < arg.size()) {
                if (arg[k + 1] == '%')
                    plain += '%';
                else
                    field = true; // %f, %u ...: filled by the launcher, not an argument of ours
                ++k;
            } else {
                plain += arg[k];
            }
        }
        // An argument made up of field codes alone is dropped, while --file=%f stays as --file=
        // and a quoted empty argument is kept.
        if (!field || !plain.empty())
            args.push_back(plain);
    }
    return args;
}

} // namespace

int utlCreateShortcut(const std::string& target, const std::string& linkPath, const std::string& arguments,
    const std::string& iconPath)
{
    // The target is always the first Exec argument; the reader relies on this when it skips the
    // first part.
    std::string exec = quoteExecArg(target);
    for (const auto& a : splitCommandLine(arguments))
        exec += ' ' + quoteExecArg(a);

    std::ostringstream text;
    text << kGroup << '\n'
         << "Type=Application\n"
         << "Version=1.0\n"
         << "Name=" << escapeValue(fs::path(linkPath).stem().string()) << '\n'
         << "Exec=" << escapeValue(exec) << '\n';
    if (!iconPath.empty())
        text << "Icon=" << escapeValue(iconPath) << '\n';
    // The key is written even for empty arguments, so the reader finds it and does not fall back
    // to Exec.
    text << "Terminal=false\n" << kArgsKey << '=' << escapeValue(arguments) << '\n';

    // Launchers on a desktop must be executable to be trusted.
    const std::string data = text.str();
    XfileAtomicOptions options;
    options.mode = 0755;
    options.followLink = true;
    const char* step = nullptr;
    if (const int err = xfileWriteAtomic(linkPath, data, options, &step); err != 0) {
        XLOGE(XLOG_MOD_UTL, "{}: cannot write {}: {} ({})", "utlCreateShortcut", linkPath, step ? step : "",
            xerrToString(err));
        return -1;
    }
    return 0;
}

std::u16string utlGetShortcutArguments(const std::string& linkPath)
{
    std::ifstream in(linkPath, std::ios::binary);
    if (!in)
        return {};
    std::string line;
    bool inGroup = false;
    bool found = false;
    std::string args;
    std::string exec;
    bool haveExec = false;
    while (std::getline(in, line)) {
        // Files with CRLF line ends leave a carriage return that would otherwise spoil the group
        // comparison and the values.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Other groups, such as desktop actions, can have an Exec key of their own, so keys
            // count only inside the main group.
            inGroup = line == kGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        size_t vs = eq + 1;
        while (vs < line.size() && line[vs] == ' ')
            ++vs;
        const std::string value = line.substr(vs);
        // When a key is repeated within the group, the last one wins.
        if (key == kArgsKey) {
            args = unescapeValue(value);
            found = true;
        } else if (key == "Exec") {
            exec = unescapeValue(value);
            haveExec = true;
        }
    }
    // Each part is quoted again for the Windows rules, so an Exec argument with a blank, such as
    // my file, remains one argument when the result is split.
    if (!found && haveExec) {
        const auto parts = splitExec(exec);
        for (size_t i = 1; i < parts.size(); ++i) {
            if (i > 1)
                args += ' ';
            args += quoteCommandLineArg(parts[i]);
        }
    }
    return QString::fromStdString(args).toStdU16String();
}
