// Strings, errors, the call journal, scripted failures and the runtime's log.
#include "KrelObject.h"
#include "KrelRuntime.h"
#include "krel/KrelTest.h"

#include "xpl/Xstr.h"

#include <QUuid>

#include <boost/json.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

// ---- strings -----------------------------------------------------------------------------

std::string krelU8(KrelConstBstr text) { return text ? xstrWideToUtf8(text) : std::string(); }

// The result is a malloc block that the receiver owns, with room for a closing zero: "abc" takes
// four char16_t, 8 bytes. Null means that the allocation failed.
KrelBstr krelBstr(const std::string& text)
{
    const std::u16string w = xstrToWide(text);
    auto* out = static_cast<char16_t*>(std::malloc((w.size() + 1) * sizeof(char16_t)));
    if (!out)
        return nullptr;
    std::memcpy(out, w.data(), w.size() * sizeof(char16_t));
    out[w.size()] = 0;
    return out;
}

// Hands a new string to the caller through out. An empty text still gives an allocated string, so
// a null result can only mean that memory ran out.
KrelHresult krelOutString(const std::string& text, KrelBstr* out)
{
    if (!out)
        return KREL_E_POINTER;
    *out = krelBstr(text);
    return *out ? KREL_S_OK : KREL_E_OUTOFMEMORY;
}

// ---- errors ------------------------------------------------------------------------------

namespace {

// One error as a client sees it. The values are set in the constructor and not changed later, so
// the getters need no lock; each string getter hands out a fresh copy.
class KrelErrorInfo final : public KrelObject<IVirtualBoxErrorInfo> {
public:
    KrelErrorInfo(KrelHresult code, std::string component, std::string text)
        : mCode(code)
        , mComponent(std::move(component))
        , mText(std::move(text))
    {
    }
    KrelHresult GetDescription(KrelBstr* text) override { return krelOutString(mText, text); }
    KrelHresult get_ResultCode(int32_t* code) override
    {
        if (!code)
            return KREL_E_POINTER;
        *code = mCode;
        return KREL_S_OK;
    }
    KrelHresult get_Component(KrelBstr* component) override { return krelOutString(mComponent, component); }
    KrelHresult get_Text(KrelBstr* text) override { return krelOutString(mText, text); }
    // Errors are not chained here, so the next one is null.
    KrelHresult get_Next(IVirtualBoxErrorInfo** next) override
    {
        return krelOut<IVirtualBoxErrorInfo>(nullptr, next);
    }

protected:
    // The cast to the interface comes before the conversion to void*, so that the caller gets the
    // address of that interface and not of the whole object.
    void* queryExtra(const KrelIid& iid) override
    {
        return iid == KREL_IID_VIRTUALBOX_ERROR_INFO ? static_cast<IVirtualBoxErrorInfo*>(this) : nullptr;
    }

private:
    KrelHresult mCode;
    std::string mComponent;
    std::string mText;
};

// The last error of this thread, so that a failure on one thread does not show up on another. The
// pointer owns one reference, which krelSetError and krelClearError release before they replace
// it.
thread_local IVirtualBoxErrorInfo* tPending = nullptr;

} // namespace

IVirtualBoxErrorInfo* krelNewErrorInfo(
    KrelHresult code, const std::string& component, const std::string& text)
{
    return new KrelErrorInfo(code, component, text);
}

// Replaces the thread's pending error and returns code, so a method can fail with "return
// krelSetError(...)". The new object's first reference goes to tPending. Logging locks the
// runtime's mutex, which matters to a caller that already holds it.
KrelHresult krelSetError(KrelHresult code, const std::string& component, const std::string& text)
{
    if (tPending)
        tPending->Release();
    tPending = krelNewErrorInfo(code, component, text);
    krelLog("error " + component + ": " + text);
    return code;
}

void krelClearError()
{
    if (tPending)
        tPending->Release();
    tPending = nullptr;
}

// The error stays pending after it is fetched, so the caller gets a reference of its own to
// release. With no error pending the call still succeeds and gives null.
KrelHresult krelGetPendingError(IErrorInfo** out)
{
    if (!out)
        return KREL_E_POINTER;
    *out = tPending;
    if (tPending)
        tPending->AddRef();
    return KREL_S_OK;
}

// ---- journal and scripts -------------------------------------------------------------------

namespace {

// The mutex guards every other field. It is not recursive, so code that holds it must not call the
// krelTest functions below, which lock it themselves.
struct Script {
    std::mutex mutex;
    struct Failure {
        KrelHresult hr;
        int32_t count; // -1: every call
    };
    std::map<std::string, Failure> failures;
    std::deque<std::string> powerUpErrors;
    std::vector<std::string> journal;
    KrelTestGuestSetup guestSetup = nullptr;
    void* guestSetupContext = nullptr;
};

Script& script()
{
    // Never destroyed, as the runtime's state (krelRt): the objects of a
    // client that exits with a machine running are still called meanwhile.
    static Script* s = new Script;
    return *s;
}

// Takes the code as a number or as text and keeps its low 32 bits. Base 0 lets strtoul read
// "0x80004005" as 2147500037, which as a signed 32-bit code is -2147467259; either number in the
// JSON means the same code. Other types give KREL_E_FAIL.
KrelHresult parseHr(const boost::json::value& v)
{
    if (v.is_int64())
        return static_cast<KrelHresult>(static_cast<uint32_t>(v.as_int64()));
    if (v.is_uint64())
        return static_cast<KrelHresult>(static_cast<uint32_t>(v.as_uint64()));
    if (v.is_string())
        return static_cast<KrelHresult>(std::strtoul(v.as_string().c_str(), nullptr, 0));
    return KREL_E_FAIL;
}

} // namespace

// Called at the start of an interface method: a result other than KREL_S_OK is what the method
// must return before doing anything. The call is journaled first, so calls that are made to fail
// are in the journal too.
KrelHresult krelEnter(const char* method, const std::string& args)
{
    Script& s = script();
    std::lock_guard lock(s.mutex);
    s.journal.push_back(args.empty() ? std::string(method) : std::string(method) + " " + args);
    auto it = s.failures.find(method);
    if (it == s.failures.end())
        return KREL_S_OK;
    const KrelHresult hr = it->second.hr;
    // The entry goes with its last use: count 2 fails two calls, and the third finds nothing. A
    // count of -1 is not above zero, so it is never counted down. The code was copied out before
    // because erase destroys the entry.
    if (it->second.count > 0 && --it->second.count == 0)
        s.failures.erase(it);
    return hr;
}

std::string krelTakePowerUpError()
{
    Script& s = script();
    std::lock_guard lock(s.mutex);
    if (s.powerUpErrors.empty())
        return {};
    std::string text = std::move(s.powerUpErrors.front());
    s.powerUpErrors.pop_front();
    return text;
}

// Adds to what is already scripted: a method named again gets its new failure, while power-up
// errors join the end of the queue. A file that cannot be read gives empty text, which is logged
// as not parsing.
void krelLoadScriptFile()
{
    const char* path = std::getenv("KBO_TEST_KREL_SCRIPT");
    if (!path || !*path)
        return;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    boost::system::error_code ec;
    boost::json::value doc = boost::json::parse(text.str(), ec);
    if (ec || !doc.is_object()) {
        krelLog(std::string("script ") + path + " does not parse");
        return;
    }
    const auto& o = doc.as_object();
    if (auto* fail = o.if_contains("fail"); fail && fail->is_object()) {
        for (const auto& [method, entry] : fail->as_object()) {
            if (!entry.is_object())
                continue;
            const auto* hr = entry.as_object().if_contains("hr");
            const auto* count = entry.as_object().if_contains("count");
            // An entry without hr fails with KREL_E_FAIL, and one without a whole-number count
            // fails every call. The script's mutex must not be held here because krelTestFail
            // locks it.
            krelTestFail(std::string(method).c_str(), hr ? parseHr(*hr) : KREL_E_FAIL,
                count && count->is_int64() ? static_cast<int32_t>(count->as_int64()) : -1);
        }
    }
    if (auto* errors = o.if_contains("powerUpErrors"); errors && errors->is_array()) {
        for (const auto& e : errors->as_array()) {
            if (e.is_string())
                krelTestQueuePowerUpError(e.as_string().c_str());
        }
    }
}

// Lines are dropped as long as the runtime has no home folder.
void krelLog(const std::string& line)
{
    KrelRuntime& rt = krelRt();
    std::string home;
    {
        // The folder is copied under the runtime's mutex, which is let go before the log's mutex
        // is taken, so file writing does not hold up the runtime.
        std::lock_guard lock(rt.mutex);
        home = rt.home;
    }
    if (home.empty())
        return;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm);
    std::lock_guard lock(rt.logMutex);
    // Declared after the lock, so the file is flushed and closed before the lock is released and
    // lines from different threads do not mix.
    std::ofstream out(home + "/KrelRuntime.log", std::ios::app);
    out << stamp << ' ' << line << '\n';
}

// ---- identifiers ----------------------------------------------------------------------------

std::string krelNewUuid() { return QUuid::createUuid().toString(QUuid::WithBraces).toStdString(); }

// Wants the 38-character form with braces. The opening brace moves each dash one place on from the
// bare form, to 9, 14, 19 and 24.
bool krelIsUuid(const std::string& text)
{
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    for (size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// Gives identifiers one spelling so that they can be compared as text: 36 characters get braces
// and letters become lower case. It does not validate; use krelIsUuid on the result for that.
std::string krelNormUuid(const std::string& text)
{
    std::string t = text;
    if (t.size() == 36)
        t = "{" + t + "}";
    for (char& c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

// ---- test controls ----------------------------------------------------------------------------

KREL_EXPORT void krelTestReset()
{
    // Clears only what tests have set or recorded here; machines and a thread's pending error stay
    // as they are.
    Script& s = script();
    std::lock_guard lock(s.mutex);
    s.failures.clear();
    s.powerUpErrors.clear();
    s.journal.clear();
    s.guestSetup = nullptr;
    s.guestSetupContext = nullptr;
}

// A new failure for a method replaces the earlier one, including its remaining count. A count of 0
// is ignored and does not remove an existing failure; any negative count is stored as -1.
KREL_EXPORT void krelTestFail(const char* method, int32_t hr, int32_t count)
{
    if (!method || count == 0)
        return;
    Script& s = script();
    std::lock_guard lock(s.mutex);
    s.failures[method] = { hr, count < 0 ? -1 : count };
}

KREL_EXPORT void krelTestQueuePowerUpError(const char* text)
{
    Script& s = script();
    std::lock_guard lock(s.mutex);
    s.powerUpErrors.push_back(text ? text : "");
}

// The text is copied into a string of the calling thread, so it stays readable after the lock is
// released and while other threads add lines. The pointer holds until the same thread calls this
// again or ends.
KREL_EXPORT const char* krelTestJournal()
{
    thread_local std::string copy;
    Script& s = script();
    std::lock_guard lock(s.mutex);
    copy.clear();
    for (const std::string& line : s.journal)
        copy += line + "\n";
    return copy.c_str();
}

KREL_EXPORT void krelTestClearJournal()
{
    Script& s = script();
    std::lock_guard lock(s.mutex);
    s.journal.clear();
}

// Only the pointer to context is kept, so what it points to must live as long as the set-up may
// run. A null setup takes the set-up away.
KREL_EXPORT void krelTestSetGuestSetup(KrelTestGuestSetup setup, void* context)
{
    Script& s = script();
    std::lock_guard lock(s.mutex);
    s.guestSetup = setup;
    s.guestSetupContext = context;
}

// Tells the caller whether a test's set-up ran. The function and its context are copied together
// under the lock but called without it, since a set-up may itself use the krelTest functions and
// would otherwise block on the same mutex.
bool krelRunGuestSetup(Simguest* guest)
{
    KrelTestGuestSetup fn;
    void* ctx;
    {
        Script& s = script();
        std::lock_guard lock(s.mutex);
        fn = s.guestSetup;
        ctx = s.guestSetupContext;
    }
    if (fn)
        fn(guest, ctx);
    return fn != nullptr;
}
