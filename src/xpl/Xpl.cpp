#include "xpl/Xpl.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <clocale>
#include <locale>
#include <mutex>
#include <vector>

namespace {

// The UTF-8 locale with the neutral conventions of "C" (ASCII case folding,
// "." decimal point): text is UTF-8 everywhere, and numbers in files and
// messages must not change with the user's locale.
void setUtf8Locale()
{
    for (const char* name : { "C.UTF-8", "C.utf8" }) {
        if (std::setlocale(LC_ALL, name)) {
            try {
                std::locale::global(std::locale(name));
            } catch (const std::exception&) {
                // The C library's locale is set; streams keep the classic one.
            }
            return;
        }
    }
}

struct EndList {
    std::mutex mutex;
    std::vector<void (*)()> fns;
};

EndList& endList()
{
    static EndList* list = new EndList; // never destroyed: xplEnd may run late
    return *list;
}

} // namespace

int xplInit(const XlogFuncs* external, const std::string& logPath, bool startRotation)
{
    setUtf8Locale();
    int rc = xerrInit();
    if (rc != 0)
        return rc;
    rc = xlogLibInit(external, logPath);
    if (rc != 0)
        return rc;
    if (startRotation)
        xlogRotationThreadInit();
    return 0;
}

void xplAtEnd(void (*fn)())
{
    EndList& list = endList();
    std::lock_guard lock(list.mutex);
    list.fns.push_back(fn);
}

void xplEnd()
{
    // One at a time, taken off the list first: what runs may add more.
    for (;;) {
        void (*fn)() = nullptr;
        {
            EndList& list = endList();
            std::lock_guard lock(list.mutex);
            if (list.fns.empty())
                return;
            fn = list.fns.back();
            list.fns.pop_back();
        }
        fn();
    }
}
