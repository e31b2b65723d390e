#include "utl/UtlNames.h"

#include "xpl/Xlog.h"
#include "xpl/Xmutex.h"

#include <array>
#include <cctype>
#include <memory>

namespace {

// Tries each lock without waiting, in order, and stops at the first that is
// held elsewhere. Every lock taken is released again, so the probe never keeps
// the other program from starting later; the handles close on return.
template <size_t N> bool anyLockHeld(const std::array<std::string, N>& names)
{
    std::array<XmutexNamed, N> mutexes;
    // A lock that cannot be created stays unset; trying it fails like a held
    // lock, so the program is then reported as running.
    for (size_t i = 0; i < N; ++i)
        mutexes[i].init(names[i]);
    for (size_t i = 0; i < N; ++i) {
        if (!mutexes[i].try_lock()) {
            XLOGI(XLOG_MOD_UTL, "lock {} is held", names[i]);
            return true;
        }
        mutexes[i].unlock();
    }
    return false;
}

} // namespace

std::string utlGlobalObjectName(std::string_view name) { return "Global\\" + utlObjectName(name); }

std::string utlObjectName(std::string_view name)
{
    std::string s = "kbo_";
    s += name;
    s += "_";
    s += UTL_EDITION;
    return s;
}

std::string utlGetProductRegName()
{
    std::string s(UTL_PRODUCT_NAME);
    s += "_";
    s += UTL_EDITION;
    return s;
}

bool utlIsInstallerRunning()
{
    return anyLockHeld(
        std::array<std::string, 3> { UTL_INSTALLER_LOCK, UTL_MICRO_INSTALLER_LOCK, UTL_UNINSTALLER_LOCK });
}

bool utlIsDataManagerRunning() { return anyLockHeld(std::array<std::string, 1> { UTL_DATA_MANAGER_LOCK }); }

bool utlIsDotLockHeld() { return anyLockHeld(std::array<std::string, 1> { utlGlobalObjectName("dot") }); }

bool utlIsAppRunning()
{
    XmutexNamed app;
    if (app.init(UTL_APP_OBJECT) != 0)
        return false;
    if (!app.try_lock())
        return true;
    app.unlock();
    return false;
}

bool utlIsValidLocaleName(std::string_view locale)
{
    if (locale.size() < 2 || locale.size() > 35)
        return false;
    size_t start = 0;
    for (bool first = true; start <= locale.size(); first = false) {
        size_t end = locale.find_first_of("-_", start);
        if (end == std::string_view::npos)
            end = locale.size();
        const size_t n = end - start;
        if (first ? (n < 2 || n > 3) : (n < 2 || n > 8))
            return false;
        for (size_t i = start; i < end; i++) {
            const unsigned char c = static_cast<unsigned char>(locale[i]);
            if (first ? !std::isalpha(c) : !std::isalnum(c))
                return false;
        }
        start = end + 1;
    }
    return true;
}

bool utlIsValidPackageName(std::string_view package)
{
    if (package.empty() || package.size() > 255)
        return false;
    int parts = 0;
    size_t start = 0;
    while (start <= package.size()) {
        size_t end = package.find('.', start);
        if (end == std::string_view::npos)
            end = package.size();
        if (end == start || !std::isalpha(static_cast<unsigned char>(package[start])))
            return false;
        for (size_t i = start; i < end; i++) {
            const unsigned char c = static_cast<unsigned char>(package[i]);
            if (!std::isalnum(c) && c != '_')
                return false;
        }
        parts++;
        start = end + 1;
    }
    return parts >= 2;
}
