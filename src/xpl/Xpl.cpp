#include "xpl/Xpl.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <clocale>
#include <locale>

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
