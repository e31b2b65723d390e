// kbo-reg: the registry hives of $KBO_ROOT/registry from the command line.
//
//   kbo-reg get    ROOT KEY NAME             prints the value; exit 2 when missing
//   kbo-reg set    ROOT KEY NAME TYPE DATA   TYPE: REG_SZ, REG_EXPAND_SZ, REG_DWORD,
//                                            REG_QWORD (decimal or 0x...), REG_BINARY (hex)
//   kbo-reg delete ROOT KEY NAME             exit 2 when missing
//   kbo-reg keys   ROOT KEY                  prints the direct sub-keys, one a line
//
// ROOT is HKLM, HKCU, HKCR, HKU or the full name (HKEY_LOCAL_MACHINE...).
// Strings print as text, numbers in decimal, binary data in hex. Exit codes:
// 0 done, 2 missing, 5 a write that failed, 22 bad usage.

#include "xpl/Xerr.h"
#include "xpl/Xreg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Returns the bad-usage code, so a caller can print the help and leave in one statement.
int usage()
{
    std::fputs("usage: kbo-reg get ROOT KEY NAME\n"
               "       kbo-reg set ROOT KEY NAME TYPE DATA\n"
               "       kbo-reg delete ROOT KEY NAME\n"
               "       kbo-reg keys ROOT KEY\n"
               "ROOT: HKLM HKCU HKCR HKU; TYPE: REG_SZ REG_EXPAND_SZ REG_DWORD REG_QWORD REG_BINARY\n",
        stderr);
    return XERR_INVAL;
}

// The comparison is exact, case included: "hklm" is no root.
std::optional<XregRoot> parseRoot(const std::string& s)
{
    const struct {
        const char* shortName;
        const char* longName;
        XregRoot root;
    } roots[] = {
        { "HKLM", "HKEY_LOCAL_MACHINE", XREG_HKEY_LOCAL_MACHINE },
        { "HKCU", "HKEY_CURRENT_USER", XREG_HKEY_CURRENT_USER },
        { "HKCR", "HKEY_CLASSES_ROOT", XREG_HKEY_CLASSES_ROOT },
        { "HKU", "HKEY_USERS", XREG_HKEY_USERS },
    };
    for (const auto& r : roots)
        if (s == r.shortName || s == r.longName)
            return r.root;
    return std::nullopt;
}

// Takes the whole string as one number from 0 to max, or gives nothing. The sign is refused first
// because strtoull accepts "-1" and wraps it to 18446744073709551615, which would pass as a
// REG_QWORD.
std::optional<uint64_t> parseNumber(const std::string& s, uint64_t max)
{
    if (s.empty() || s[0] == '-' || s[0] == '+')
        return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // The end check refuses trailing text such as "12x"; the limit refuses 4294967296 for a
    // REG_DWORD.
    if (errno != 0 || *end != '\0' || v > max)
        return std::nullopt;
    return v;
}

// Two digits make one byte, the high half first: "aF" gives 10 << 4 | 15, or 175. An empty string
// is valid and gives no bytes, while an odd length or a single bad digit rejects the whole string.
std::optional<std::vector<uint8_t>> parseHex(const std::string& s)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (s.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < s.size(); i += 2) {
        const int hi = digit(s[i]);
        const int lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

// The stored type picks the reader and the print format. A type that has no case here ends at the
// message below and is reported as missing.
int get(XregRoot root, const std::string& key, const std::string& name)
{
    switch (xregReadType(root, key, name)) {
    case XREG_SZ:
        std::printf("%s\n", xregReadString(root, key, name, "").c_str());
        return 0;
    case XREG_EXPAND_SZ:
        std::printf("%s\n", xregReadExpandString(root, key, name, "").c_str());
        return 0;
    case XREG_DWORD:
        std::printf("%u\n", static_cast<unsigned>(xregReadDword(root, key, name, 0)));
        return 0;
    case XREG_QWORD:
        std::printf("%llu\n", static_cast<unsigned long long>(xregReadQword(root, key, name, 0)));
        return 0;
    case XREG_BINARY: {
        uint32_t size = 0;
        // The first call has no buffer and only asks for the size; the second fills a buffer of
        // that size. Either one failing counts as a missing value.
        if (xregReadValue(root, key, name, nullptr, &size) != 0)
            return XERR_NOENT;
        std::vector<uint8_t> data(size);
        if (xregReadValue(root, key, name, data.data(), &size) != 0)
            return XERR_NOENT;
        // Two lower-case digits a byte, leading zero kept, so the line can be given back to set as
        // REG_BINARY data.
        for (uint32_t i = 0; i < size; i++)
            std::printf("%02x", data[i]);
        std::printf("\n");
        return 0;
    }
    }
    std::fprintf(stderr, "kbo-reg: no value %s in %s\n", name.c_str(), key.c_str());
    return XERR_NOENT;
}

// The data is parsed in full before anything is written, so a bad number, bad hex or an unknown
// type leaves the value as it was.
int set(XregRoot root, const std::string& key, const std::string& name, const std::string& type,
    const std::string& data)
{
    bool ok;
    if (type == "REG_SZ") {
        ok = xregWriteString(root, key, name, data);
    } else if (type == "REG_EXPAND_SZ") {
        ok = xregWriteExpandString(root, key, name, data);
    } else if (type == "REG_DWORD" || type == "REG_QWORD") {
        const auto n = parseNumber(data, type == "REG_DWORD" ? 0xFFFFFFFFull : UINT64_MAX);
        if (!n) {
            std::fprintf(stderr, "kbo-reg: %s is not a %s number\n", data.c_str(), type.c_str());
            return XERR_INVAL;
        }
        // The cast loses nothing, since parseNumber has already held a REG_DWORD to 0xFFFFFFFF.
        ok = type == "REG_DWORD" ? xregWriteDword(root, key, name, static_cast<uint32_t>(*n))
                                 : xregWriteQword(root, key, name, *n);
    } else if (type == "REG_BINARY") {
        const auto bytes = parseHex(data);
        if (!bytes) {
            std::fprintf(stderr, "kbo-reg: %s is not hex data\n", data.c_str());
            return XERR_INVAL;
        }
        ok = xregWriteBinary(root, key, name, bytes->data(), bytes->size());
    } else {
        return usage();
    }
    if (!ok) {
        std::fprintf(stderr, "kbo-reg: cannot write %s in %s\n", name.c_str(), key.c_str());
        return XERR_IO;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The shortest command, keys ROOT KEY, has three arguments, so args[0] to args[2] exist from
    // here on.
    if (args.size() < 3)
        return usage();
    const std::string& command = args[0];
    const std::optional<XregRoot> root = parseRoot(args[1]);
    if (!root)
        return usage();
    const std::string& key = args[2];
    // Each command wants its exact number of arguments, and a wrong count falls through to the
    // usage text. Unquoted data of two words makes seven arguments for set and is refused, not cut
    // short.
    if (command == "get" && args.size() == 4)
        return get(*root, key, args[3]);
    if (command == "set" && args.size() == 6)
        return set(*root, key, args[3], args[4], args[5]);
    // A false result always exits with 2; the tool has no separate code for a delete that failed
    // in another way.
    if (command == "delete" && args.size() == 4)
        return xregDeleteValue(*root, key, args[3]) ? 0 : XERR_NOENT;
    if (command == "keys" && args.size() == 3) {
        // An empty list prints nothing and still exits with 0.
        for (const std::string& k : xregEnumSubKeys(*root, key))
            std::printf("%s\n", k.c_str());
        return 0;
    }
    return usage();
}
