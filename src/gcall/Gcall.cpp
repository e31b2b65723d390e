/*
 * Sends calls to the guest as little-endian messages, each one the answer to a request that the
 * guest has left open. gcallOnRequest stores the request's response buffer; an encoder passes its
 * arguments to send(), which takes that buffer through acquire(), fills it and completes the
 * request, so one request carries one call. Ordinary threads wait for a request, the GUI thread
 * waits a limited time, and a thread inside a GcallDeferScope does not wait. What cannot go
 * directly is queued for a sender thread. One mutex guards the shared state, and gcallLibFini
 * makes later calls fail with XERR_NODEV.
 */
#include "gcall/Gcall.h"

#include "vmsg/Vmsg.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

static_assert(std::endian::native == std::endian::little, "messages are written in host byte order");

namespace {

// How long gcallLibFini waits for a caller that is still copying a message
// into the open request's buffer.
constexpr std::chrono::milliseconds kFiniWait { 1000 };

// The pending flag works as a token: the thread that clears it under the mutex owns the open
// request, alone writes its buffer and completes it.
struct State {
    std::mutex mutex; // guards every field below
    std::condition_variable cond; // a request opened, the device went down, the sender must stop
    int cid = -1;
    // Not cleared when a request is taken, so it means an open request only while pending is true.
    uint8_t* pendingResponse = nullptr; // the open request's response buffer
    bool pending = false; // a guest request waits for a call
    // Set by gcallLibFini and, apart from gcallResetForTest, never taken back.
    bool down = false;
    // gcallLibFini waits for this to fall to zero before it returns, so that no thread is still
    // copying into guest memory.
    int writers = 0; // callers copying into pendingResponse's buffer right now
    std::deque<std::vector<uint8_t>> queue; // calls for the sender thread, in order
    std::thread sender;
    // Ends the sender thread without refusing calls as down does; gcallResetForTest uses it.
    bool senderStop = false;
    std::chrono::milliseconds guiWait = GCALL_GUI_WAIT;
};

// Never destroyed: the sender thread may still wait on it when the process ends.
State& state()
{
    static State* s = new State;
    return *s;
}

thread_local bool tGuiThread = false;
// A depth and not a flag, so that an inner GcallDeferScope does not end the outer one.
thread_local int tDeferDepth = 0;

// The call between gcallGetEncBuffer and gcallSendEncBuffer of this thread.
struct ThreadCall {
    bool active = false;
    bool staged = false; // written into staging, for the sender thread
    // The pointer handed to the caller points in here, so it must not be resized before the
    // message is moved into the queue.
    std::vector<uint8_t> staging;
};
thread_local ThreadCall tCall;

// Copies byte by byte because a number after a text may sit at any address: "ab" takes 4 + 3 = 7
// bytes, which leaves the next argument unaligned.
void put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

// Hands the open request's buffer back to the guest with status Done.
int complete(int cid)
{
    // Callers have released the mutex by now, so a gcallOnRequest that arrives during the
    // completion can take it.
    const int rc = vmsgCompleteRequest(cid, VmsgStatusDone);
    // A late acknowledge only delays the interrupt: it is owed, not lost.
    if (rc == XERR_SUCCESS || rc == XERR_TIMEDOUT)
        return XERR_SUCCESS;
    XLOGW(XLOG_MOD_GCALL, "{}: completing the request of cid {} failed: {}", __func__, cid, rc);
    return rc;
}

// Ends what ++writers began: once per increment, after the last byte is in the buffer and before
// the request is completed.
void writerDone(State& s)
{
    std::lock_guard lock(s.mutex);
    if (--s.writers == 0)
        s.cond.notify_all();
}

// The sender thread's body: it pairs the oldest queued message with the next open request, one for
// one, until it is told to stop or the device goes down.
void senderMain()
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    for (;;) {
        // A request without a message stays open for a direct caller, and a message without a
        // request stays queued.
        s.cond.wait(lock, [&] { return s.senderStop || s.down || (s.pending && !s.queue.empty()); });
        if (s.senderStop || s.down)
            return;
        std::vector<uint8_t> message = std::move(s.queue.front());
        s.queue.pop_front();
        s.pending = false;
        // Buffer and cid are copied under the lock because the next request overwrites both
        // fields.
        uint8_t* buffer = s.pendingResponse;
        const int cid = s.cid;
        ++s.writers;
        // The copy runs unlocked so that other threads can go on queueing; the writers count keeps
        // gcallLibFini waiting meanwhile.
        lock.unlock();
        std::memcpy(buffer, message.data(), message.size());
        writerDone(s);
        complete(cid);
        uint32_t opcode = 0;
        // The opcode is the first field of the message, where encode() puts it.
        std::memcpy(&opcode, message.data(), sizeof(opcode));
        XLOGD(XLOG_MOD_GCALL, "{}: delivered a queued call of opcode {}", __func__, opcode);
        lock.lock();
    }
}

// Where this thread's next call goes.
enum class Route { Direct, Staged, Down };

// Takes the open guest request for the calling thread, waiting as the thread
// may. Direct: buffer is the request's response buffer, and the caller is a
// writer until writerDone.
Route acquire(uint8_t*& buffer)
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    auto ready = [&] { return s.pending || s.down; };
    // Tested before the deferral, so a deferring thread also learns at once that the device is
    // gone.
    if (s.down)
        return Route::Down;
    // Queues even if a request is open, so a call inside the scope neither waits nor overtakes
    // those queued before it.
    if (tDeferDepth > 0)
        return Route::Staged;
    if (tGuiThread) {
        // Behind calls it already handed to the sender, a GUI call queues too,
        // so that its calls keep their order and it waits once, not per call.
        if (!s.queue.empty() || !s.cond.wait_for(lock, s.guiWait, ready))
            return Route::Staged;
    } else {
        // No time limit: only a request or the shutdown ends this wait. These threads do not look
        // at the queue, so their calls have no fixed order relative to queued ones.
        s.cond.wait(lock, ready);
    }
    // The wait also ends on shutdown, when there is no buffer to hand out.
    if (s.down)
        return Route::Down;
    // One request wakes every waiter; the first to get here clears the flag, and the others find
    // their condition false and sleep on.
    s.pending = false;
    buffer = s.pendingResponse;
    ++s.writers;
    return Route::Direct;
}

// Success means queued, not delivered: if completing the request fails later, the sender thread
// logs it and the caller is not told.
int enqueue(std::vector<uint8_t>&& message)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Checked again because acquire() released the mutex, and gcallLibFini may have run in
    // between.
    if (s.down)
        return XERR_NODEV;
    // A full queue refuses the new call and keeps the older ones, so what is delivered stays in
    // order without a gap in the middle.
    if (s.queue.size() >= GCALL_DEFER_MAX) {
        XLOGE(XLOG_MOD_GCALL, "{}: {} guest calls are waiting for the guest; this one is dropped", __func__,
            s.queue.size());
        return XERR_NOBUFS;
    }
    s.queue.push_back(std::move(message));
    // The thread starts with the first queued call. Doing this under the mutex keeps two callers
    // from each starting one.
    if (!s.sender.joinable())
        s.sender = std::thread(senderMain);
    // Direct callers wait on the same condition variable; waking a single thread could pick one of
    // them and leave the sender asleep.
    s.cond.notify_all();
    return XERR_SUCCESS;
}

// ---- encoding --------------------------------------------------------------------

struct Arg {
    // Both constructors are implicit so that an encoder can list numbers and texts together, as in
    // { code, name, data }.
    Arg(int v)
        : isText(false)
        , value(v)
    {
    }
    Arg(std::string_view t)
        : isText(true)
        , text(t)
    {
    }
    bool isText;
    int32_t value = 0;
    // Only a view: the caller's text must live until send() returns. It is copied into the message
    // by then, for queued calls too.
    std::string_view text;
};

enum class LogArgs {
    Shown, // name(a, b)
    None, // name only (the argument is not logged)
    Hidden, // name(xxxxx)
    MaskedEmail, // name(j***@example.com)
    LastHidden, // name(a, b, ***): the last text is a secret
};

struct Call {
    const char* name;
    uint32_t opcode;
    int level = XLOG_LEVEL_I;
    LogArgs log = LogArgs::Shown;
};

std::string maskEmail(std::string_view text)
{
    if (text.empty())
        return {};
    const size_t at = text.find('@');
    if (at == std::string_view::npos)
        return "***";
    return std::string(text.substr(0, at > 0 ? 1 : 0)) + "***" + std::string(text.substr(at));
}

// Builds the log text, for example "gcallSetVolumeRpc(0, 50)". None and Hidden return before the
// loop, so their arguments are never read here.
std::string describe(const Call& c, std::initializer_list<Arg> args)
{
    std::string out = c.name;
    switch (c.log) {
    case LogArgs::None:
        return out;
    case LogArgs::Hidden:
        return out + "(xxxxx)";
    case LogArgs::MaskedEmail:
    case LogArgs::Shown:
    case LogArgs::LastHidden:
        break;
    }
    out += '(';
    bool first = true;
    // Must be a reference: LastHidden recognises the last argument by its address, which a copy
    // would not share. An equal text earlier in the list is still shown.
    for (const Arg& a : args) {
        if (!first)
            out += ", ";
        first = false;
        if (!a.isText)
            out += std::to_string(a.value);
        else if (c.log == LogArgs::LastHidden && &a == std::prev(args.end()))
            out += "***";
        else {
            // Texts come from peers and the guest: escaped, and cut.
            const bool masked = c.log == LogArgs::MaskedEmail;
            // Needs a name of its own because the line below takes a view of it.
            const std::string email = masked ? maskEmail(a.text) : std::string();
            if (const size_t whole = xlogEscapeCutAppend(out, masked ? std::string_view(email) : a.text))
                out += xlogCutNote(whole);
        }
    }
    out += ')';
    return out;
}

// The encoded size; above GCALL_MESSAGE_MAX for texts however long.
uint64_t encodedSize(std::initializer_list<Arg> args)
{
    // Counted in 64 bits, so long texts cannot wrap round to a small size that passes the limit. A
    // number and the text "ab" add 4 + (4 + 2 + 1) = 11 to the header.
    uint64_t size = GCALL_HEADER_SIZE;
    for (const Arg& a : args)
        size += a.isText ? 4 + uint64_t { a.text.size() } + 1 : 4;
    return size;
}

// Writes the opcode, the whole size with the header, then the arguments in order: a number as 4
// bytes, a text as its count, its bytes and a zero. "ab" has the count 3. The buffer must hold
// what encodedSize() counted, so the two functions have to change together.
void encode(uint8_t* out, uint32_t opcode, uint32_t size, std::initializer_list<Arg> args)
{
    put32(out, opcode);
    put32(out + 4, size);
    uint8_t* p = out + GCALL_HEADER_SIZE;
    for (const Arg& a : args) {
        if (!a.isText) {
            put32(p, static_cast<uint32_t>(a.value));
            p += 4;
            continue;
        }
        const uint32_t count = static_cast<uint32_t>(a.text.size() + 1);
        put32(p, count);
        // An empty view may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (!a.text.empty())
            std::memcpy(p + 4, a.text.data(), a.text.size());
        p[4 + a.text.size()] = 0;
        p += 4 + count;
    }
}

// The common path of the encoders: log, check the size, take a route, then encode into the guest's
// buffer or into a message for the queue.
int send(const Call& c, std::initializer_list<Arg> args)
{
    // The text is built only if the level is enabled, which spares frequent calls the formatting.
    const bool logged = xlogGetFuncs().isEnabled(XLOG_MOD_GCALL, c.level);
    const std::string text = logged ? describe(c, args) : std::string();
    if (logged)
        xlogWriteFmt(c.level, XLOG_MOD_GCALL, __FILE__, c.name, __LINE__, "{}", text);

    const uint64_t size = encodedSize(args);
    // Checked before acquire(), so a message that is too long neither waits nor uses up the
    // guest's open request.
    if (size > GCALL_MESSAGE_MAX) {
        XLOGE(XLOG_MOD_GCALL, "{}: a message of {} bytes exceeds the limit of {}; not sent", c.name, size,
            GCALL_MESSAGE_MAX);
        return XERR_MSGSIZE;
    }
    int rc = XERR_SUCCESS;
    uint8_t* buffer = nullptr;
    switch (acquire(buffer)) {
    case Route::Down:
        rc = XERR_NODEV;
        break;
    case Route::Staged: {
        std::vector<uint8_t> message(size);
        encode(message.data(), c.opcode, static_cast<uint32_t>(size), args);
        rc = enqueue(std::move(message));
        if (rc == XERR_SUCCESS)
            XLOGD(XLOG_MOD_GCALL, "{}: handed to the sender thread until the guest opens a request", c.name);
        break;
    }
    case Route::Direct: {
        State& s = state();
        encode(buffer, c.opcode, static_cast<uint32_t>(size), args);
        // After the last byte and before complete(), which gives the buffer back to the guest;
        // from then on this thread must not touch it.
        writerDone(s);
        int cid;
        {
            // The lock covers just the read of cid; complete() runs without it.
            std::lock_guard lock(s.mutex);
            cid = s.cid;
        }
        rc = complete(cid);
        break;
    }
    }
    // Calls whose argument is not shown name only themselves here.
    if (xlogGetFuncs().isEnabled(XLOG_MOD_GCALL, XLOG_LEVEL_D)) {
        // The text from the first log line is used again if there is one; otherwise level D can be
        // enabled while the call's own level is not, and it is built here.
        const bool bare = c.log == LogArgs::None || c.log == LogArgs::Hidden;
        xlogWriteFmt(XLOG_LEVEL_D, XLOG_MOD_GCALL, __FILE__, c.name, __LINE__, "returning from {}",
            bare         ? std::string(c.name)
                : logged ? text
                         : describe(c, args));
    }
    return rc;
}

} // namespace

// ---- the service -------------------------------------------------------------------

int gcallLibInit()
{
    // The two callbacks are how the state learns of the guest. Until the first request arrives,
    // ordinary callers wait in acquire().
    vmsgRegisterService(
        vmsgTag("gcal"), 1, GCALL_BUFFER_SIZE, GCALL_BUFFER_SIZE, &gcallOnConnect, &gcallOnRequest);
    return XERR_SUCCESS;
}

// Forgets a request opened before this connection, so no caller writes into its buffer. The queue
// is kept and goes out with the requests that follow.
void gcallOnConnect(int cid)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.cid = cid;
    s.pending = false;
}

// Leaves the request open instead of answering it: the response buffer is kept for the next call,
// and complete() finishes the request later from another place.
int gcallOnRequest(int cid, uint8_t* /*request*/, uint32_t /*requestLength*/, uint8_t* response,
    uint32_t* /*responseLength*/)
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.cid = cid;
        s.pendingResponse = response;
        s.pending = true;
    }
    // Waiters differ in what they wait for (a direct caller, the sender
    // thread with a queue): each checks for itself.
    s.cond.notify_all();
    return VmsgStatusPending;
}

void gcallLibFini()
{
    State& s = state();
    std::thread sender;
    {
        std::unique_lock lock(s.mutex);
        // Threads waiting in acquire() wake and return Down, and enqueue() refuses from now on, so
        // no new sender thread can start.
        s.down = true;
        s.pending = false;
        if (!s.queue.empty())
            XLOGW(XLOG_MOD_GCALL, "{}: {} queued guest calls are dropped", __func__, s.queue.size());
        s.queue.clear();
        s.cond.notify_all();
        // The wait releases the mutex, which writerDone() needs in order to count down. After the
        // time limit the shutdown goes on with an error line.
        if (!s.cond.wait_for(lock, kFiniWait, [&] { return s.writers == 0; }))
            XLOGE(XLOG_MOD_GCALL, "{}: {} callers still write a guest call", __func__, s.writers);
        // Moved out under the lock but joined after it: the sender needs the mutex to leave its
        // wait, so joining while holding it would never end.
        sender = std::move(s.sender);
    }
    if (sender.joinable())
        sender.join();
}

// For callers that encode a message themselves. The thread that gets the buffer must fill it and
// then call gcallSendEncBuffer itself, because the call is kept per thread. Null means that the
// size is over the limit or the device is down. Only a staged buffer is zeroed; a direct one is
// handed over as it is.
uint8_t* gcallGetEncBuffer(uint32_t size)
{
    if (size > GCALL_MESSAGE_MAX) {
        XLOGE(XLOG_MOD_GCALL, "{}: a message of {} bytes exceeds the limit of {}", __func__, size,
            GCALL_MESSAGE_MAX);
        return nullptr;
    }
    if (tCall.active)
        XLOGW(XLOG_MOD_GCALL, "{}: the previous buffer of this thread was never sent", __func__);
    // Also clears staged from an earlier call, which would otherwise send a direct buffer down the
    // queue's path.
    tCall = {};
    uint8_t* buffer = nullptr;
    switch (acquire(buffer)) {
    case Route::Down:
        return nullptr;
    case Route::Staged:
        tCall.active = true;
        tCall.staged = true;
        tCall.staging.assign(size, 0);
        return tCall.staging.data();
    case Route::Direct:
        tCall.active = true;
        return buffer;
    }
    return nullptr;
}

// Finishes what gcallGetEncBuffer began on this thread: a staged message goes to the queue, while
// a direct one ends the writer's turn and completes the request.
int gcallSendEncBuffer()
{
    if (!tCall.active) {
        XLOGE(XLOG_MOD_GCALL, "{}: no buffer was taken on this thread", __func__);
        return XERR_INVAL;
    }
    // Cleared first, so a second send without a new buffer gets XERR_INVAL and does not complete a
    // request twice.
    tCall.active = false;
    if (tCall.staged)
        return enqueue(std::move(tCall.staging));
    State& s = state();
    writerDone(s);
    int cid;
    {
        std::lock_guard lock(s.mutex);
        cid = s.cid;
    }
    return complete(cid);
}

// ---- threads -------------------------------------------------------------------------

void gcallMarkGuiThread() { tGuiThread = true; }

// Applies from the next GUI call on; one that is already waiting keeps its old limit.
void gcallSetGuiWait(std::chrono::milliseconds wait)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.guiWait = wait;
}

// Affects the calling thread only, so a scope must end on the thread where it began.
GcallDeferScope::GcallDeferScope() { ++tDeferDepth; }
GcallDeferScope::~GcallDeferScope() { --tDeferDepth; }

// A message the sender has already taken out is no longer counted, even if the guest does not have
// it yet.
size_t gcallDeferredCount()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.queue.size();
}

// Ends the sender thread first, then restores the initial values. No other thread may be inside a
// call, because writers is simply set to zero. The thread-local marks, such as that of the GUI
// thread, are left alone.
void gcallResetForTest()
{
    State& s = state();
    std::thread sender;
    {
        std::lock_guard lock(s.mutex);
        s.senderStop = true;
        s.cond.notify_all();
        sender = std::move(s.sender);
    }
    if (sender.joinable())
        sender.join();
    std::lock_guard lock(s.mutex);
    s.cid = -1;
    s.pendingResponse = nullptr;
    s.pending = false;
    s.down = false;
    s.writers = 0;
    s.queue.clear();
    // Back to false, or the thread started by the next queued call would end at once.
    s.senderStop = false;
    s.guiWait = GCALL_GUI_WAIT;
}

// ---- the encoders --------------------------------------------------------------------

int gcallSetDeviceProfileRpc(std::string_view pcode, std::string_view caSelector)
{
    // __func__ is taken here and not in send(), so the log shows the encoder's name. The order in
    // the list is the order in the message.
    return send({ __func__, GcallSetDeviceProfile }, { pcode, caSelector });
}
int gcallSetCustomDeviceProfileRpc(std::string_view deviceManufacturer, std::string_view deviceBrand,
    std::string_view deviceModel, std::string_view caSelector)
{
    return send({ __func__, GcallSetCustomDeviceProfile },
        { deviceManufacturer, deviceBrand, deviceModel, caSelector });
}
int gcallSetLocaleRpc(std::string_view locale) { return send({ __func__, GcallSetLocale }, { locale }); }
int gcallRootDeviceRpc(int enable) { return send({ __func__, GcallRootDevice }, { enable }); }
int gcallEnableInputDebuggingRpc(int showTouchPoints, int showPointerLocation)
{
    return send({ __func__, GcallEnableInputDebugging }, { showTouchPoints, showPointerLocation });
}
int gcallSetPreferredOrientationRpc(int orientation)
{
    return send({ __func__, GcallSetPreferredOrientation }, { orientation });
}
int gcallSetMaxFpsRpc(int fps) { return send({ __func__, GcallSetMaxFps }, { fps }); }
int gcallInstallApkRpc(std::string_view apk, std::string_view text2, std::string_view text3)
{
    return send({ __func__, GcallInstallApk }, { apk, text2, text3 });
}
int gcallUninstallAppRpc(std::string_view package)
{
    return send({ __func__, GcallUninstallApp }, { package });
}
// Without arguments the message is the header alone.
int gcallTakeScreenshotRpc() { return send({ __func__, GcallTakeScreenshot }, {}); }
int gcallLaunchActivityRpc(std::string_view package, std::string_view activity, std::string_view extra)
{
    return send({ __func__, GcallLaunchActivity }, { package, activity, extra });
}
int gcallLaunchUrlRpc(std::string_view url) { return send({ __func__, GcallLaunchUrl }, { url }); }
int gcallImportFilesRpc(std::string_view folder) { return send({ __func__, GcallImportFiles }, { folder }); }
int gcallExportFilesRpc(std::string_view folder) { return send({ __func__, GcallExportFiles }, { folder }); }
int gcallEnableAdbRpc(int enable) { return send({ __func__, GcallEnableAdb }, { enable }); }
int gcallEnableNativeMouseRpc(int enable, int flag)
{
    return send({ __func__, GcallEnableNativeMouse }, { enable, flag });
}
int gcallSetClipboardTextRpc(std::string_view text)
{
    // The log gets the name without parentheses, so not even the presence of a text shows.
    return send({ __func__, GcallSetClipboardText, XLOG_LEVEL_I, LogArgs::None }, { text });
}
int gcallClearAppDataRpc(std::string_view package)
{
    return send({ __func__, GcallClearAppData }, { package });
}
int gcallLaunchAppStoreRpc(
    std::string_view store, std::string_view packageName, std::string_view extraData, std::string_view source)
{
    return send({ __func__, GcallLaunchAppStore }, { store, packageName, extraData, source });
}
int gcallSendAccelerometerDataRpc(int x, int y, int z)
{
    return send({ __func__, GcallSendAccelerometerData, XLOG_LEVEL_D }, { x, y, z });
}
int gcallSendMouseDataRpc(int action, int x, int y, int value)
{
    return send({ __func__, GcallSendMouseData, XLOG_LEVEL_D }, { action, x, y, value });
}
int gcallSynchronizeTimeRpc() { return send({ __func__, GcallSynchronizeTime }, {}); }
int gcallSetVolumeRpc(int mute, int volume) { return send({ __func__, GcallSetVolume }, { mute, volume }); }
int gcallLaunchAppStoreSearchRpc(std::string_view store, std::string_view query)
{
    return send({ __func__, GcallLaunchAppStoreSearch }, { store, query });
}
int gcallSetGamepadStateRpc(int state) { return send({ __func__, GcallSetGamepadState }, { state }); }
// With code 10, "u1" and "tok" the log shows "gcallClipwrightEffectControlRpc(10, u1, ***)", while
// the guest gets the text itself. Other codes show data too, escaped and cut.
int gcallClipwrightEffectControlRpc(int code, std::string_view name, std::string_view data)
{
    // Code 10 carries the account's token.
    return send({ __func__, GcallClipwrightEffectControl, XLOG_LEVEL_I,
                    code == 10 ? LogArgs::LastHidden : LogArgs::Shown },
        { code, name, data });
}
int gcallAffiliateTrackingForPackageRpc(
    std::string_view package, std::string_view source, std::string_view extra)
{
    return send({ __func__, GcallAffiliateTrackingForPackage }, { package, source, extra });
}
int gcallGetZintraAccountsRpc(int value) { return send({ __func__, GcallGetZintraAccounts }, { value }); }
int gcallAddZintraAccountRpc(std::string_view account)
{
    // The log shows "(xxxxx)" whatever the account text is, so its length does not show either.
    return send({ __func__, GcallAddZintraAccount, XLOG_LEVEL_I, LogArgs::Hidden }, { account });
}
int gcallRemoveZintraAccountRpc(std::string_view accountName)
{
    // Only the log text is masked; the message carries the full name.
    return send({ __func__, GcallRemoveZintraAccount, XLOG_LEVEL_I, LogArgs::MaskedEmail }, { accountName });
}
int gcallEnableSignInPopupRpc(int enable) { return send({ __func__, GcallEnableSignInPopup }, { enable }); }
int gcallEnableClickSoundRpc(int enable) { return send({ __func__, GcallEnableClickSound }, { enable }); }
int gcallStopAppRpc(std::string_view package) { return send({ __func__, GcallStopApp }, { package }); }
int gcallshowNativeMousePointerRpc(int show)
{
    return send({ __func__, GcallShowNativeMousePointer }, { show });
}
int gcallSetDifferentImagesPkgRpc(std::string_view package)
{
    return send({ __func__, GcallSetDifferentImagesPkg }, { package });
}
int gcallSetCustomAppOrientationRpc(std::string_view json)
{
    // Sent as an ordinary text; nothing here parses it or checks that it is JSON.
    return send({ __func__, GcallSetCustomAppOrientation }, { json });
}
int gcallSetAirplaneModeRpc(int active) { return send({ __func__, GcallSetAirplaneMode }, { active }); }
int gcallStartRecordingRpc(int value) { return send({ __func__, GcallStartRecording }, { value }); }
