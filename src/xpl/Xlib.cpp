/*
 * Turns a library name into a file path, opens that file with dlopen and looks up symbols in the
 * handle. Names without a folder take the install directory, which comes from a replaceable
 * process-wide callback or, without one, from the environment or the executable's location. A load
 * must succeed before resolve can find anything; failures of either are logged with Windows error
 * numbers.
 */
#include "xpl/Xlib.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <atomic>
#include <climits>
#include <cstdlib>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<std::string (*)()> gInstallDirSource { nullptr };

std::string defaultInstallDir()
{
    const char* env = std::getenv("KBO_INSTALL_DIR");
    if (env && *env)
        return env;
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return ".";
    std::string exe(self, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    // "/opt/kbo/app" gives "/opt/kbo"; "/app" keeps its slash and gives "/".
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash == 0 ? 1 : slash);
}

bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Only s is folded to lower case, and only for ASCII letters, so suffix must be passed in lower
// case.
bool endsWithNoCase(const std::string& s, const std::string& suffix)
{
    if (s.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = s[s.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

} // namespace

std::string xlibInstallDir()
{
    // Loaded once, so a concurrent reset to null cannot fall between the test and the call.
    auto source = gInstallDirSource.load();
    return source ? source() : defaultInstallDir();
}

void xlibSetInstallDirSource(std::string (*source)()) { gInstallDirSource = source; }

std::string xlibFilePath(const std::string& name)
{
    // Both separators: a name may come from a Windows-style setting.
    const size_t sep = name.find_last_of("/\\");
    std::string dir = sep == std::string::npos ? xlibInstallDir() : name.substr(0, sep);
    if (sep != std::string::npos)
        for (char& c : dir)
            if (c == '\\')
                c = '/';
    std::string file = sep == std::string::npos ? name : name.substr(sep + 1);

    // Names ending in ".so" or containing ".so.", such as "foo.so.1", skip the mapping and gain no
    // "lib" prefix. "Foo.DLL" loses four characters and becomes "libFoo.so".
    if (!endsWith(file, ".so") && file.find(".so.") == std::string::npos) {
        if (endsWithNoCase(file, ".dll"))
            file.resize(file.size() - 4);
        if (file.compare(0, 3, "lib") != 0)
            file.insert(0, "lib");
        file += ".so";
    }
    if (sep != std::string::npos && dir.empty())
        dir = "/"; // "/libFoo.so"
    return dir.empty() || dir.back() == '/' ? dir + file : dir + "/" + file;
}

Xlib::Xlib(const std::string& path) { load(path); }

int Xlib::load(const std::string& path)
{
    m_path = xlibFilePath(path);
    // Absolute (or caller-given relative) path, so dlopen never searches.
    void* handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) {
        m_handle = handle;
        return 0;
    }
    // Taken before any further dl call, which could replace the pending message.
    const char* detail = dlerror();
    struct stat st;
    // A file that exists but will not load gives 193, even when the real cause is a missing
    // dependency.
    const unsigned winErr
        = ::stat(m_path.c_str(), &st) == 0 ? XLIB_WIN_BAD_EXE_FORMAT : XLIB_WIN_MOD_NOT_FOUND;
    // A failed reload also drops an earlier library's handle, so resolve returns null from then
    // on.
    m_handle = nullptr;
    const XlogFuncs& f = xlogGetFuncs();
    if (f.isEnabled(XLOG_MOD_XLIB, XLOG_LEVEL_E)) {
        f.write(XLOG_LEVEL_E, XLOG_MOD_XLIB, __FILE__, __func__, __LINE__,
            "error loading library %s: err %u\n", m_path.c_str(), winErr);
        if (detail)
            f.write(XLOG_LEVEL_E, XLOG_MOD_XLIB, __FILE__, __func__, __LINE__, "dlopen: %s", detail);
    }
    return xerrFromWin32(static_cast<int>(winErr));
}

void* Xlib::resolve(const std::string& symbol) const
{
    if (!m_handle)
        return nullptr;
    // Clears any stale error, so the check after dlsym reflects this lookup alone.
    dlerror();
    void* addr = dlsym(m_handle, symbol.c_str());
    // A symbol may legitimately have the address null; dlerror tells.
    if (dlerror() == nullptr && addr)
        return addr;
    const XlogFuncs& f = xlogGetFuncs();
    // A symbol found at address null also ends here and is reported as not found.
    if (f.isEnabled(XLOG_MOD_XLIB, XLOG_LEVEL_E))
        f.write(XLOG_LEVEL_E, XLOG_MOD_XLIB, __FILE__, __func__, __LINE__,
            "error finding symbol %s in library %s: err %u\n", symbol.c_str(), m_path.c_str(),
            XLIB_WIN_PROC_NOT_FOUND);
    return nullptr;
}
