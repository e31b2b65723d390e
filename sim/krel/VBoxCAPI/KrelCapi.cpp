// The library's export: the function table of the C binding.
#include "KrelObject.h"
#include "KrelRuntime.h"

#include <cstdlib>
#include <cstring>

KrelHresult krelClientInitialize(const char* iid, IVirtualBoxClient** client); // KrelObjects.cpp
void krelClientUninitialize();
KrelHresult krelGetPendingError(IErrorInfo** out); // KrelBase.cpp

namespace {

// The host checks the table's layout against this version, while getApiVersion answers with a
// separate number that does not follow KREL_CAPI_VERSION.
uint32_t getVersion() { return KREL_CAPI_VERSION; }
uint32_t getApiVersion() { return 4001; }

KrelHresult threadInitialize()
{
    if (KrelHresult hr = krelEnter("Client::ThreadInitialize"))
        return hr;
    return KREL_S_OK;
}

KrelHresult threadUninitialize()
{
    // The result is dropped on purpose of the signature's contract here: the thread's pending
    // error is cleared and success returned even when a failure is scripted for this call.
    krelEnter("Client::ThreadUninitialize");
    krelClearError();
    return KREL_S_OK;
}

// Gives the caller a malloc'd copy, terminator included, to be returned through freeUtf8. A null
// out or a failed allocation yields -1.
int utf16ToUtf8(KrelConstBstr in, char** out)
{
    if (!out)
        return -1;
    const std::string s = krelU8(in);
    *out = static_cast<char*>(std::malloc(s.size() + 1));
    if (!*out)
        return -1;
    std::memcpy(*out, s.c_str(), s.size() + 1);
    return 0;
}

int utf8ToUtf16(const char* in, KrelBstr* out)
{
    // A null input becomes an empty string, so -1 means a null out or a failed conversion.
    if (!out)
        return -1;
    *out = krelBstr(in ? in : "");
    return *out ? 0 : -1;
}

void freeUtf16(KrelBstr text) { std::free(text); }
void freeUtf8(char* text) { std::free(text); }
void freeArray(void* array) { std::free(array); }

KrelHresult clearException()
{
    krelClearError();
    return KREL_S_OK;
}

// The order must match KrelCapiFunctions, since entries are filled by position. freeUtf16 serves
// two slots, and the version stands at both ends.
KrelCapiFunctions gTable = {
    KREL_CAPI_VERSION,
    getVersion,
    getApiVersion,
    krelClientInitialize,
    threadInitialize,
    threadUninitialize,
    krelClientUninitialize,
    utf16ToUtf8,
    utf8ToUtf16,
    freeUtf16,
    freeUtf8,
    freeUtf16,
    freeArray,
    krelGetPendingError,
    clearException,
    KREL_CAPI_VERSION,
};

} // namespace

KREL_EXPORT KrelCapiFunctions* VBoxGetCAPIFunctions(uint32_t version)
{
    // One table, for callers of the same major version.
    if ((version >> 16) != (KREL_CAPI_VERSION >> 16))
        return nullptr;
    return &gTable;
}
