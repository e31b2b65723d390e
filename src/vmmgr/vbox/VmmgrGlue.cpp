/*
 * Wraps the runtime's COM-style C binding in plain functions that return status codes, so that
 * callers can manage virtual machines without touching interface pointers or UTF-16 texts.
 * vmmgrGlueInit loads the function table, then creates the client and the VirtualBox object, which
 * are kept in process-wide atomics that the other functions load on entry. vmmgrGlueOpenVm locks a
 * machine and hands out a VmmgrGlueVm, on which settings, disk, power and event calls work until
 * vmmgrGlueCloseVm. Inside, Ref and InText tie interfaces and input texts to a scope, while
 * outText converts and frees texts that come back.
 */
#include "vmmgr/vbox/VmmgrGlue.h"

#include "utl/UtlDirs.h"
#include "xpl/Xerr.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"
#include "xpl/Xmem.h"
#include "xpl/Xproc.h"
#include "xpl/Xstr.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The function table of the binding and the process-wide client. Set and
// cleared by vmmgrGlueInit/vmmgrGlueTerm on the core service thread; read
// from any thread that uses the glue.
std::atomic<const KrelCapiFunctions*> gFuncs { nullptr };
std::atomic<IVirtualBoxClient*> gClient { nullptr };
std::atomic<IVirtualBox*> gVirtualBox { nullptr };
// Pause between event fetches that brought nothing, in milliseconds. It is atomic because
// vmmgrGlueSetEventRetryDelay may change it while a loop runs; the next pause picks up the new
// value.
std::atomic<int64_t> gEventRetryDelayMs { 20 };

// The one slot that holds the data disk. Attach, detach, name lookup and medium switch all address
// it through these three constants, so a change here moves all of them together; the log texts
// spell it as SATA(1,0).
const char* const kDataDiskController = "SATA";
constexpr int32_t kDataDiskPort = 1;
constexpr int32_t kDataDiskDevice = 0;

// Result codes are signed, and a negative value formatted with {:x} would come out with a minus
// sign. The cast gives the familiar form: -1 prints as ffffffff, not as -1.
unsigned hx(KrelHresult hr) { return static_cast<unsigned>(hr); }
// Turns any interface pointer into a plain const void*, the form in which the log formatter
// accepts an address.
const void* ptr(const void* p) { return p; }

// An interface released at scope exit.
template <typename T> class Ref {
public:
    // Holds exactly one reference or null. Copying is deleted because two holders of the same
    // pointer would each call Release for a single reference.
    Ref() = default;
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* get() const { return mP; }
    T* operator->() const { return mP; }
    // Out-parameter slot for calls that return an interface. The old reference is dropped first,
    // so the same Ref can be filled twice, as vmmgrGlueInit does with its client on the second
    // attempt.
    T** put()
    {
        reset();
        return &mP;
    }
    // Gives the reference away without calling Release; whoever takes the pointer must release it.
    T* release()
    {
        T* p = mP;
        mP = nullptr;
        return p;
    }
    // Clearing the pointer afterwards makes a second reset, or the destructor after a reset, do
    // nothing.
    void reset()
    {
        if (mP)
            mP->Release();
        mP = nullptr;
    }
    explicit operator bool() const { return mP != nullptr; }

private:
    T* mP = nullptr;
};

// A text handed to the runtime: UTF-16 made by the binding, freed after the call.
class InText {
public:
    // A null text, or a function table that is not loaded, leaves the result null. Callers use
    // this on purpose to pass "no value", as vmmgrGlueAddForwardPort does for the host address.
    explicit InText(const char* text)
    {
        const KrelCapiFunctions* f = gFuncs.load();
        if (f && text)
            f->pfnUtf8ToUtf16(text, &mText);
    }
    // As a temporary in an argument list, the object lives until the whole call expression has
    // ended, so the runtime can read the text for the duration of the call.
    ~InText()
    {
        const KrelCapiFunctions* f = gFuncs.load();
        if (f && mText)
            f->pfnUtf16Free(mText);
    }
    // Not copyable, since each object frees its own text.
    InText(const InText&) = delete;
    InText& operator=(const InText&) = delete;
    KrelConstBstr get() const { return mText; }

private:
    KrelBstr mText = nullptr;
};

// A text received from the runtime, as UTF-8; both forms are freed. *ok is
// false when the conversion failed.
std::string outText(KrelBstr text, bool* ok = nullptr)
{
    // Takes ownership of the text: after this call the caller must not use or free it. A null text
    // gives an empty string with *ok false, which is how callers tell a failed conversion from a
    // name that is really empty.
    const KrelCapiFunctions* f = gFuncs.load();
    std::string result;
    bool converted = false;
    if (f && text) {
        char* utf8 = nullptr;
        if (f->pfnUtf16ToUtf8(text, &utf8) == 0 && utf8) {
            // The bytes are copied into the string before the binding's own buffer is freed.
            result = utf8;
            converted = true;
            f->pfnUtf8Free(utf8);
        }
        // Runs whether or not the conversion worked, so a failed conversion does not leak the
        // runtime's text.
        f->pfnComUnallocString(text);
    }
    if (ok)
        *ok = converted;
    return result;
}

// The text of the runtime's last error on this thread (empty without one);
// the error is cleared.
std::string takeErrorText()
{
    const KrelCapiFunctions* f = gFuncs.load();
    if (!f)
        return {};
    // The error object is generic; its text is only reachable through the VirtualBox-specific
    // interface asked for below. If any step fails the result stays empty, but the pending error
    // is still cleared.
    Ref<IErrorInfo> exception;
    f->pfnGetException(exception.put());
    std::string text;
    Ref<IVirtualBoxErrorInfo> info;
    if (exception
        && krelSucceeded(
            exception->QueryInterface(KREL_IID_VIRTUALBOX_ERROR_INFO, reinterpret_cast<void**>(info.put())))
        && info) {
        KrelBstr t = nullptr;
        if (krelSucceeded(info->get_Text(&t)))
            text = outText(t);
    }
    f->pfnClearException();
    return text;
}

// A machine that cannot be found by name may be registered with a file that
// does not read: the runtime keeps it as inaccessible, without its name.
// Each such machine's file is opened again, so that the log says why.
void logInaccessibleMachines(IVirtualBox* vbox)
{
    uint32_t count = 0;
    IMachine** machines = nullptr;
    if (krelFailed(vbox->get_Machines(&count, &machines)) || !machines) {
        // Called only for its side effect: the error left by the failed listing is cleared and its
        // text dropped.
        takeErrorText();
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        IMachine* m = machines[i];
        // Starts as accessible, and a failed query skips the machine as well, so only machines
        // that the runtime positively reports as inaccessible are probed.
        KrelBool accessible = 1;
        if (!m || krelFailed(m->get_Accessible(&accessible)) || accessible)
            continue;
        KrelBstr path = nullptr;
        const std::string file
            = krelSucceeded(m->get_SettingsFilePath(&path)) ? outText(path) : std::string();
        // Opening the file is only a probe. The machine is not registered, and the reference is
        // dropped at the end of each round.
        Ref<IMachine> probe;
        if (krelFailed(vbox->OpenMachine(InText(file.c_str()).get(), probe.put()))) {
            // takeErrorText reads the error of the OpenMachine call just above, so no other
            // runtime call may come between the two.
            XLOGE(XLOG_MOD_VMMGR, "registered machine file {} cannot be read: {}", file, takeErrorText());
        } else {
            XLOGE(XLOG_MOD_VMMGR, "registered machine file {} reads, but the runtime cannot use it", file);
        }
    }
    // Each array element carries its own reference, so the elements are released first and the
    // array itself is freed last.
    for (uint32_t i = 0; i < count; ++i) {
        if (machines[i])
            machines[i]->Release();
    }
    gFuncs.load()->pfnArrayOutFree(machines);
}

// The loaded library; it stays loaded for the life of the process.
std::mutex gLoaderMutex;
std::unique_ptr<Xlib> gLibrary;

} // namespace

// ---- loader --------------------------------------------------------------------------------------

int vmmgrGlueLoaderInit()
{
    std::lock_guard lock(gLoaderMutex);
    // VBOX_APP_HOME, when set, names the directory to load from. Without it the bare library name
    // is used, which leaves the search to the system loader.
    const std::string home = xprocGetEnv("VBOX_APP_HOME");
    const std::string path = home.empty() ? std::string(KREL_CAPI_LIBRARY) : home + "/" + KREL_CAPI_LIBRARY;
    auto lib = std::make_unique<Xlib>(path);
    auto get = reinterpret_cast<KrelGetCapiFunctionsFn>(lib->resolve(KREL_CAPI_EXPORT));
    if (!get) {
        XLOGE(XLOG_MOD_VMMGR, "{} or its {} not found", lib->path(), KREL_CAPI_EXPORT);
        return -1;
    }
    // The high 16 bits of a version are the major part and must be equal; the low 16 bits are the
    // minor part and may be newer. If 0x00040002 were asked for, 0x00040003 would pass, while
    // 0x00040001 and 0x00050000 would be refused. The version repeated at the end of the table
    // must match the one at its start, which shows that the table has the expected layout.
    const KrelCapiFunctions* table = get(KREL_CAPI_VERSION);
    if (!table || (table->uVersion >> 16) != (KREL_CAPI_VERSION >> 16)
        || (table->uVersion & 0xFFFF) < (KREL_CAPI_VERSION & 0xFFFF)
        || table->uEndVersion != table->uVersion) {
        XLOGE(XLOG_MOD_VMMGR, "{}: no usable function table for version {:#x} (got {:#x})", lib->path(),
            KREL_CAPI_VERSION, table ? table->uVersion : 0u);
        return -1;
    }
    // The library is stored before the table is published, because the table points into it. On
    // the failure paths above, the local owner drops the library again and gFuncs keeps its former
    // value.
    gLibrary = std::move(lib);
    gFuncs = table;
    return 0;
}

// Withdraws only the table; gLibrary is left alone. From here on InText yields null texts and
// outText yields empty ones.
void vmmgrGlueLoaderTerm() { gFuncs = nullptr; }

const KrelCapiFunctions* vmmgrGlueFunctions() { return gFuncs.load(); }

// ---- client and threads ----------------------------------------------------------------------------

int vmmgrGlueInit()
{
    // The order is fixed: the table first, since every later call goes through it, then the
    // client, then the VirtualBox object that the client returns. The globals are set only once
    // all three exist.
    if (const int rc = vmmgrGlueLoaderInit(); rc != 0) {
        XLOGE(XLOG_MOD_VMMGR, "FATAL: VBoxCGlueInit failed. Err = 0x{:x}\n", hx(rc));
        return -1;
    }
    const KrelCapiFunctions* f = gFuncs.load();
    Ref<IVirtualBoxClient> client;
    Ref<IVirtualBox> vbox;
    KrelHresult hr = f->pfnClientInitialize(nullptr, client.put());
    bool ok = false;
    // The decision rests on the pointer, not on hr. An unregistered class is the one failure that
    // can be repaired here: the registrar runs and the client is requested a second time, once.
    // Any other code goes straight to the cleanup.
    if (!client) {
        XLOGW(XLOG_MOD_VMMGR, "Get VirtualBoxClient failed. Err = 0x{:x}\n", hx(hr));
        if (hr == KREL_REGDB_E_CLASSNOTREG) {
            XLOGI(XLOG_MOD_VMMGR, "Trying to register COM server...\n");
            if (vmmgrGlueRunComRegistrar() != 0) {
                XLOGE(XLOG_MOD_VMMGR, "Failed registering Krel com server\n");
                goto fail;
            }
            XLOGI(XLOG_MOD_VMMGR, "Successfully registered COM server, retrying initialization");
            hr = f->pfnClientInitialize(nullptr, client.put());
            if (!client) {
                XLOGE(XLOG_MOD_VMMGR, "Get VirtualBoxClient failed again, Err = 0x{:x}\n", hx(hr));
                goto fail;
            }
        } else {
            goto fail;
        }
    }
    hr = client->get_VirtualBox(vbox.put());
    if (krelSucceeded(hr) && vbox) {
        // release() moves both references into the globals; vmmgrGlueTerm gives them back.
        gVirtualBox = vbox.release();
        gClient = client.release();
        ok = true;
    } else {
        XLOGE(XLOG_MOD_VMMGR, "FATAL: get VirtualBox failed. Err = 0x{:x}\n", hx(hr));
    }
// Success falls through to this label too, so ok tells the two cases apart.
fail:
    if (ok)
        return 0;
    // Both interfaces must go before the client library is shut down, and the table is cleared
    // last because the shutdown call itself comes from it.
    vbox.reset();
    client.reset();
    f->pfnClientUninitialize();
    vmmgrGlueLoaderTerm();
    return -1;
}

void vmmgrGlueTerm()
{
    // Does nothing unless both objects are present, so a second call, or a call after a failed
    // vmmgrGlueInit, has no effect.
    IVirtualBox* vbox = gVirtualBox.load();
    IVirtualBoxClient* client = gClient.load();
    if (!vbox || !client)
        return;
    // The globals are cleared before the references are released, so a thread that loads them from
    // now on sees null instead of an object that is going away.
    gVirtualBox = nullptr;
    gClient = nullptr;
    vbox->Release();
    client->Release();
    if (const KrelCapiFunctions* f = gFuncs.load())
        f->pfnClientUninitialize();
    vmmgrGlueLoaderTerm();
}

int vmmgrGlueThreadInit()
{
    // Without a loaded table this fails with KREL_E_POINTER, so vmmgrGlueInit has to come first. A
    // thread that succeeds here pairs the call with vmmgrGlueThreadFini.
    const KrelCapiFunctions* f = gFuncs.load();
    const KrelHresult rc = f ? f->pfnClientThreadInitialize() : KREL_E_POINTER;
    if (krelFailed(rc)) {
        XLOGE(XLOG_MOD_VMMGR, "FATAL: pfnClientThreadInitialize failed. rc = 0x{:x}\n", hx(rc));
        return -1;
    }
    return 0;
}

void vmmgrGlueThreadFini()
{
    if (const KrelCapiFunctions* f = gFuncs.load())
        f->pfnClientThreadUninitialize();
}

int vmmgrGlueRunComRegistrar()
{
    // Runs the registrar elevated and waits for it to end. Three things must hold for success: the
    // process starts, the wait works, and the exit code is 0. If the start fails, the wait is
    // skipped by the short circuit, and both cases share one log line.
    const std::string program = (utlInstallDir() / "QV-ComRegistrar.exe").string();
    XprocHandle handle;
    int code = 0;
    if (xprocCreateElevated(&handle, { program, "-reg" }) != 0 || xprocWait(&handle, &code) != 0) {
        XLOGE(XLOG_MOD_VMMGR, "call to GetExitCodeProcess failed\n");
        return -1;
    }
    if (code != 0) {
        XLOGE(XLOG_MOD_VMMGR, "QV-ComRegistrar returned error code {}\n", code);
        return -1;
    }
    return 0;
}

// ---- machines ----------------------------------------------------------------------------------------

int vmmgrGlueOpenVm(const char* name, VmmgrGlueVm** vm)
{
    // The steps build on each other: find the machine, get a session, lock the machine through
    // that session, then ask the session for the machine and console to work with. Each failure
    // after the lock unlocks the session before returning.
    IVirtualBox* vbox = gVirtualBox.load();
    IVirtualBoxClient* client = gClient.load();
    if (!vm || !name) {
        XLOGE(XLOG_MOD_VMMGR, "no machine name or result slot\n");
        return -1;
    }
    *vm = nullptr;
    Ref<IMachine> found;
    // A missing VirtualBox object is treated like a failed lookup and also ends in XERR_NOMEDIUM.
    // That return also keeps the code below from being reached when the glue is not initialised.
    KrelHresult hr = vbox ? vbox->FindMachine(InText(name).get(), found.put()) : KREL_E_POINTER;
    if (krelFailed(hr) || !found) {
        XLOGE(XLOG_MOD_VMMGR, "FindMachine failed for {}. Err = 0x{:x}. machine = {}: {}\n", name, hx(hr),
            ptr(found.get()), takeErrorText());
        if (vbox)
            logInaccessibleMachines(vbox);
        return XERR_NOMEDIUM;
    }
    Ref<ISession> session;
    Ref<IMachine> machine;
    Ref<IConsole> console;
    hr = client->get_Session(session.put());
    if (krelFailed(hr) || !session) {
        XLOGE(XLOG_MOD_VMMGR, "FATAL: get Session  failed. Err = 0x{:x}\n", hx(hr));
        return -1;
    }
    found->LockMachine(session.get(), KREL_LOCK_VM);
    // The machine from FindMachine cannot be edited. The one obtained through the locked session
    // can, and it is the one that ends up in the handle.
    hr = session->get_Machine(machine.put());
    if (krelFailed(hr) || !machine) {
        XLOGE(XLOG_MOD_VMMGR, "Failed to get mutable machine {}. Err = 0x{:x}. machine = {}\n", name, hx(hr),
            ptr(machine.get()));
        session->UnlockMachine();
        return -1;
    }
    // The read-only object has served its purpose; from here on only the session's machine is
    // used.
    found.reset();
    hr = session->get_Console(console.put());
    if (krelFailed(hr) || !console) {
        XLOGE(XLOG_MOD_VMMGR, "get_Console failed for {}. Err = 0x{:x}. machine = {}\n", name, hx(hr),
            ptr(machine.get()));
        session->UnlockMachine();
        return -1;
    }
    *vm = new VmmgrGlueVm { console.release(), machine.release(), session.release() };
    // The handle now owns all three references and the lock. The caller ends both with
    // vmmgrGlueCloseVm; on each failure path *vm is left null.
    return 0;
}

void vmmgrGlueCloseVm(VmmgrGlueVm* vm)
{
    if (!vm)
        return;
    // The lock is given up while the session, machine and console are still referenced. The
    // session that held the lock is released last.
    if (vm->session)
        vm->session->UnlockMachine();
    if (vm->console)
        vm->console->Release();
    if (vm->machine)
        vm->machine->Release();
    if (vm->session)
        vm->session->Release();
    delete vm;
}

int vmmgrGlueRegisterVmByFileName(const char* path)
{
    IVirtualBox* vbox = gVirtualBox.load();
    Ref<IMachine> machine;
    // Opening only reads the machine file into an object; the RegisterMachine call below is what
    // adds it to the list that FindMachine and get_Machines search.
    KrelHresult hr = vbox ? vbox->OpenMachine(InText(path).get(), machine.put()) : KREL_E_POINTER;
    if (krelFailed(hr) || !machine) {
        XLOGE(XLOG_MOD_VMMGR, "Failed to open machine {}. rc = 0x{:x}\n", path ? path : "", hx(hr));
        return -1;
    }
    hr = vbox->RegisterMachine(machine.get());
    if (krelFailed(hr)) {
        XLOGE(XLOG_MOD_VMMGR, "Failed to register VM {}. rc = 0x{:x}\n", path ? path : "", hx(hr));
        return -1;
    }
    return 0;
}

int vmmgrGlueDeleteInstance(const char* name)
{
    IVirtualBox* vbox = gVirtualBox.load();
    Ref<IMachine> machine;
    KrelHresult hr = vbox ? vbox->FindMachine(InText(name).get(), machine.put()) : KREL_E_POINTER;
    if (krelFailed(hr) || !machine) {
        XLOGE(XLOG_MOD_VMMGR, "FindMachine failed for {}. Err = 0x{:x}. machine = {}\n", name ? name : "",
            hx(hr), ptr(machine.get()));
        return -1;
    }
    // Deletion takes two steps. Unregister detaches the media, removes the machine from the list
    // and returns its hard disks; DeleteConfig then gets that same array and deletes the files in
    // the background, reported through progress.
    uint32_t count = 0;
    IMedium** media = nullptr;
    hr = machine->Unregister(KREL_CLEANUP_DETACH_ALL_RETURN_HARD_DISKS_ONLY, &count, &media);
    if (krelFailed(hr)) {
        XLOGE(XLOG_MOD_VMMGR, "Unregister failed for {}. rc = 0x{:x}\n", name, hx(hr));
        vmmgrPrintDetailedErrorInfo(hr);
        return -1;
    }
    Ref<IProgress> progress;
    hr = machine->DeleteConfig(count, media, progress.put());
    // The media references belong to this function whatever DeleteConfig returned, so they are
    // released before hr is looked at.
    for (uint32_t i = 0; i < count; ++i) {
        if (media[i])
            media[i]->Release();
    }
    gFuncs.load()->pfnArrayOutFree(media);
    if (krelFailed(hr) || !progress) {
        XLOGE(XLOG_MOD_VMMGR, "DelteConfig failed for {}. rc = 0x{:x}\n", name, hx(hr));
        return -1;
    }
    // The files are gone only when the progress object has finished, so the result of the deletion
    // is the result of this wait.
    return vmmgrWaitForCompletion(progress.get());
}

int vmmgrGlueInitVmListIterator(VmmgrGlueVmListIterator** iterator)
{
    // The iterator takes over the array and the references in it, to be freed by
    // vmmgrGlueFreeVmListIterator. Its index starts at -1, one before the first machine, because
    // vmmgrGlueVmListNext advances before it reads.
    IVirtualBox* vbox = gVirtualBox.load();
    uint32_t count = 0;
    IMachine** machines = nullptr;
    const KrelHresult hr = vbox ? vbox->get_Machines(&count, &machines) : KREL_E_POINTER;
    if (krelFailed(hr) || !iterator) {
        XLOGE(XLOG_MOD_VMMGR, "could not get list of machines");
        return -1;
    }
    *iterator = new VmmgrGlueVmListIterator { machines, count, -1 };
    return 0;
}

int vmmgrGlueVmListNext(VmmgrGlueVmListIterator* it, char** name)
{
    if (!it || !name)
        return XERR_INVAL;
    *name = nullptr;
    // The sum is done in 64 bits so that the start value -1 compares properly with the count. With
    // two machines the index goes from -1 to 0 and then to 1; the third call finds 1 + 1 >= 2 and
    // returns XERR_NOENT. An empty list ends at the first call.
    if (static_cast<int64_t>(it->index) + 1 >= static_cast<int64_t>(it->count))
        return XERR_NOENT;
    // The index moves on before the machine is examined, so after XERR_ACCES the caller can simply
    // call again and gets the next one.
    ++it->index;
    IMachine* m = it->machines[it->index];
    // An empty slot counts as success with *name left null, so callers have to check the name as
    // well as the return code.
    if (!m)
        return 0;
    KrelBool accessible = 0;
    if (krelFailed(m->get_Accessible(&accessible)) || !accessible)
        return XERR_ACCES;
    KrelBstr text = nullptr;
    bool ok = false;
    // The name is a fresh copy owned by the caller. If it cannot be read or converted, a fixed
    // text takes its place and the call still returns 0.
    const std::string utf8 = krelSucceeded(m->get_Name(&text)) ? outText(text, &ok) : std::string();
    *name = xstrDup(ok ? utf8.c_str() : "pfnUtf16ToUtf8 failed");
    return 0;
}

void vmmgrGlueFreeVmListIterator(VmmgrGlueVmListIterator* it)
{
    if (!it)
        return;
    // Releases all machines, including those the iteration never reached, so it may be called at
    // any point of the walk.
    for (uint32_t i = 0; i < it->count; ++i) {
        if (it->machines[i])
            it->machines[i]->Release();
    }
    if (const KrelCapiFunctions* f = gFuncs.load())
        f->pfnArrayOutFree(it->machines);
    delete it;
}

// ---- settings ------------------------------------------------------------------------------------------

int vmmgrGlueSetCPUCount(VmmgrGlueVm* vm, unsigned count)
{
    // This setter and the ones below change the machine object of the open session. They need a
    // handle from vmmgrGlueOpenVm, do not check it for null, and do not store anything until
    // vmmgrGlueSaveSettings is called.
    const KrelHresult hr = vm->machine->put_CPUCount(count);
    if (krelFailed(hr)) {
        XLOGE(XLOG_MOD_VMMGR, "SetCPUCount {} failed. Err = 0x{:x}\n", count, hx(hr));
        return -1;
    }
    return 0;
}

int vmmgrGlueSetMemorySize(VmmgrGlueVm* vm, unsigned mb)
{
    const KrelHresult hr = vm->machine->put_MemorySize(mb);
    if (krelFailed(hr)) {
        XLOGE(XLOG_MOD_VMMGR, "SetMemorySize {} MB failed. Err = 0x{:x}\n", mb, hx(hr));
        return -1;
    }
    return 0;
}

int vmmgrGlueSetHwVirt(VmmgrGlueVm* vm, int enabled)
{
    const KrelHresult hr = vm->machine->SetHWVirtExProperty(KREL_HWVIRT_ENABLED, enabled ? 1 : 0);
    if (krelFailed(hr)) {
        XLOGE(XLOG_MOD_VMMGR, "SetHWVirtExProperty enabled {} failed. Err = 0x{:x}\n", enabled, hx(hr));
        return -1;
    }
    return 0;
}

int vmmgrGlueSetHMForced(VmmgrGlueVm* vm, int force)
{
    // This switch has no property of its own on the machine, so it goes through the extra data, a
    // store of key and value texts; hence "1" and "0" instead of a number.
    const KrelHresult hr = vm->machine->SetExtraData(
        InText("VBoxInternal/HM/HMForced").get(), InText(force ? "1" : "0").get());
    if (krelFailed(hr)) {
        XLOGE(XLOG_MOD_VMMGR, "SetExtraData failed. Err = 0x{:x}\n", hx(hr));
        return -1;
    }
    return 0;
}

int vmmgrGlueEnablePageFusion(VmmgrGlueVm* vm, int enable)
{
    const KrelHresult hr = vm->machine->put_PageFusionEnabled(enable ? 1 : 0);
    if (krelFailed(hr)) {
        // Logged as a warning, unlike the CPU and memory setters, but the caller still gets -1 and
        // decides whether to go on.
        XLOGW(XLOG_MOD_VMMGR, "Enabling Mem_Dedup failed. Err = 0x{:x}\n", hx(hr));
        return -1;
    }
    return 0;
}

int vmmgrGlueConfigVDNoFlush(VmmgrGlueVm* vm, uint8_t enable)
{
    // Goes to the console rather than the machine, so it acts on the session's console object and
    // not on a stored setting.
    const KrelHresult hr = vm->console->ConfigVDNoFlush(enable ? 1 : 0);
    if (krelFailed(hr)) {
        XLOGW(
            XLOG_MOD_VMMGR, "ConfigVDNoFlush failed for machine {}. rc = 0x{:x}\n", ptr(vm->machine), hx(hr));
        return -1;
    }
    return 0;
}

int vmmgrGlueAddForwardPort(VmmgrGlueVm* vm, const VmmgrGluePortRule* rules, unsigned count, int remoteAccess)
{
    // Rules are added to the NAT engine of the first network adapter, slot 0; the other slots are
    // not looked at.
    Ref<INetworkAdapter> adapter;
    KrelHresult hr = vm->machine->GetNetworkAdapter(0, adapter.put());
    if (krelFailed(hr) || !adapter) {
        XLOGE(XLOG_MOD_VMMGR, "GetNetworkAdapter failed. Err = 0x{:x}. adapter = {}\n", hx(hr),
            ptr(adapter.get()));
        return -1;
    }
    Ref<INATEngine> engine;
    hr = adapter->get_NATEngine(engine.put());
    if (krelFailed(hr) || !engine) {
        XLOGE(XLOG_MOD_VMMGR, "get_NATEngine failed. Err = 0x{:x}. engine = {}\n", hx(hr), ptr(engine.get()));
        return -1;
    }
    // No host address listens on every address; else only on the loopback one.
    InText hostIp(remoteAccess ? nullptr : "127.0.0.1");
    // Stops at the first rule that is refused, without taking back earlier ones: if rule #2 fails,
    // rules #0 and #1 stay in the engine. Each rule is TCP, and the null arguments leave its name
    // and guest address to the runtime.
    for (unsigned i = 0; i < count; ++i) {
        hr = engine->AddRedirect(
            nullptr, KREL_NAT_TCP, hostIp.get(), rules[i].hostPort, nullptr, rules[i].guestPort);
        if (krelFailed(hr)) {
            XLOGE(XLOG_MOD_VMMGR, "AddRedirect failed for rule #{}. Err = 0x{:x}\n", i, hx(hr));
            return -1;
        }
    }
    return 0;
}

// Makes the changes of the setters above permanent. It logs nothing itself, so a caller that cares
// must look at the result.
int vmmgrGlueSaveSettings(VmmgrGlueVm* vm) { return krelFailed(vm->machine->SaveSettings()) ? -1 : 0; }

// ---- power and events
// ----------------------------------------------------------------------------------------

int vmmgrGlueStartVm(VmmgrGlueVm* vm, char* errText, unsigned size)
{
    // PowerUp only begins the start; whether it worked is known after the wait. The reason for a
    // failure is taken from the progress object, because the start runs in the runtime and not on
    // this thread.
    Ref<IProgress> progress;
    KrelHresult hr = vm->console->PowerUp(progress.put());
    if (krelFailed(hr) || !progress) {
        XLOGE(XLOG_MOD_VMMGR, "PowerUp failed. rc = 0x{:x}. progress = {}\n", hx(hr), ptr(progress.get()));
        return -1;
    }
    const int result = vmmgrWaitForCompletion(progress.get());
    if (result == 0)
        return 0;
    Ref<IVirtualBoxErrorInfo> info;
    hr = progress->get_ErrorInfo(info.put());
    if (krelFailed(hr) || !info) {
        XLOGE(XLOG_MOD_VMMGR, "Get errorInfo failed. rc = {} errorInfo = {}", hr, ptr(info.get()));
        // The wait's own failure code is returned even when no explanation can be fetched; errText
        // is then left as the caller passed it.
        return result;
    }
    KrelBstr text = nullptr;
    hr = info->get_Text(&text);
    if (krelFailed(hr) || !text) {
        XLOGE(XLOG_MOD_VMMGR, "Get errorInfo text failed. rc = {} errStr = {}", hr, ptr(text));
        return result;
    }
    const std::string utf8 = outText(text);
    if (size != 0 && errText)
        std::memcpy(errText, utf8.data(), std::min<size_t>(utf8.size(), size));
    return result;
}

int vmmgrGluePowerDownMachine(VmmgrGlueVm* vm)
{
    Ref<IProgress> progress;
    const KrelHresult hr = vm->console->PowerDown(progress.put());
    if (krelFailed(hr) || !progress) {
        XLOGW(XLOG_MOD_VMMGR, "PowerDown failed for machine {}. rc = 0x{:x}\n", ptr(vm->machine), hx(hr));
        return -1;
    }
    // Returns once the machine is really down, or with -1 if the power-down failed.
    return vmmgrWaitForCompletion(progress.get());
}

int vmmgrGluePowerDownNoWait(VmmgrGlueVm* vm)
{
    // The progress reference is dropped on return and nobody waits for it, so 0 means only that
    // the power-down was accepted. The value is the runtime's own result code, not the 0 or -1 of
    // the other calls.
    Ref<IProgress> progress;
    return vm->console->PowerDown(progress.put());
}

void vmmgrGlueResumeMachine(VmmgrGlueVm* vm) { vm->console->Resume(); }

int vmmgrWaitForCompletion(IProgress* progress)
{
    // Blocks the calling thread until the operation ends. The completion flag read next only leads
    // to a warning; the return value depends on the result code alone.
    progress->WaitForCompletion(-1);
    KrelBool completed = 0;
    KrelHresult hr = progress->get_Completed(&completed);
    if (krelFailed(hr) || !completed)
        XLOGW(XLOG_MOD_VMMGR, "Failed to get completion status. rc = 0x{:x}", hx(hr));
    int32_t result = 0;
    // Two things can go wrong: reading the code (hr) and the operation itself (result). Only a
    // successful read of 0 counts as success, since result also stays 0 when the read fails.
    hr = progress->get_ResultCode(&result);
    if (krelSucceeded(hr) && result == 0)
        return 0;
    XLOGE(XLOG_MOD_VMMGR, "Get result code failed, or invalid result. rc = 0x{:x}, result = 0x{:x}", hx(hr),
        hx(result));
    vmmgrPrintDetailedErrorInfo(result);
    return -1;
}

void vmmgrPrintDetailedErrorInfo(int)
{
    // The argument is ignored; the details come from the error pending on the calling thread. It
    // must therefore run on the thread that made the failed call, before another runtime call
    // replaces that error.
    const KrelCapiFunctions* f = gFuncs.load();
    if (!f)
        return;
    Ref<IErrorInfo> exception;
    f->pfnGetException(exception.put());
    if (!exception)
        return;
    Ref<IVirtualBoxErrorInfo> info;
    if (krelSucceeded(
            exception->QueryInterface(KREL_IID_VIRTUALBOX_ERROR_INFO, reinterpret_cast<void**>(info.put())))
        && info) {
        XLOGE(XLOG_MOD_VMMGR, "Extended error info (IVirtualBoxErrorInfo):");
        // Each error of the chain, the first included; the chain is bounded
        // so that a cycle cannot hold the thread.
        IVirtualBoxErrorInfo* current = info.get();
        // The loop releases each element it leaves, while info releases the first one again at
        // scope exit; the extra reference balances the two.
        current->AddRef();
        for (int depth = 0; current && depth < 64; ++depth) {
            int32_t code = 0;
            current->get_ResultCode(&code);
            KrelBstr component = nullptr, text = nullptr;
            current->get_Component(&component);
            current->get_Text(&text);
            XLOGE(XLOG_MOD_VMMGR, "  resultCode={:#010x}\n", hx(code));
            XLOGE(XLOG_MOD_VMMGR, "  component={}\n", outText(component));
            XLOGE(XLOG_MOD_VMMGR, "  text={}\n", outText(text));
            // The next element is fetched before the current one is released. A failed get_Next
            // counts as the end of the chain.
            IVirtualBoxErrorInfo* next = nullptr;
            if (krelFailed(current->get_Next(&next)))
                next = nullptr;
            current->Release();
            current = next;
        }
        // Non-null only when the depth limit ended the walk: after 64 logged entries the 65th is
        // held but not printed, and its reference is returned here.
        if (current)
            current->Release();
    }
    f->pfnClearException();
}

void vmmgrGlueSetEventRetryDelay(std::chrono::milliseconds delay) { gEventRetryDelayMs = delay.count(); }

int vmmgrGlueEventLoop(VmmgrGlueVm* vm)
{
    // Blocks the calling thread until the machine ends or an error stops the wait. It creates a
    // listener, registers it for the console events, then fetches, handles and acknowledges one
    // event at a time, and unregisters the listener at the end.
    Ref<IEventSource> source;
    KrelHresult hr = vm->console->get_EventSource(source.put());
    if (krelFailed(hr) || !source) {
        XLOGE(XLOG_MOD_VMMGR, "get_EventSource failed. Err = 0x{:x}, eventSrc = {}\n", hx(hr),
            ptr(source.get()));
        return -1;
    }
    // Both ends of the range are included, hence the + 1: with a first value of 10 and a last of
    // 12 there would be three entries, 10, 11 and 12.
    uint32_t types[KREL_EVENT_CONSOLE_LAST - KREL_EVENT_CONSOLE_FIRST + 1];
    for (uint32_t i = 0; i < std::size(types); ++i)
        types[i] = KREL_EVENT_CONSOLE_FIRST + i;
    Ref<IEventListener> listener;
    hr = source->CreateListener(listener.put());
    if (krelFailed(hr) || !listener) {
        XLOGE(XLOG_MOD_VMMGR, "Event CreateListener failed. Err = 0x{:x}, consoleListener = {}\n", hx(hr),
            ptr(listener.get()));
        return -1;
    }
    hr = source->RegisterListener(listener.get(), static_cast<uint32_t>(std::size(types)), types, 0);
    if (krelFailed(hr)) {
        XLOGE(XLOG_MOD_VMMGR, "Registeristener failed. Err = 0x{:x}, consoleListener = {}\n", hx(hr),
            ptr(listener.get()));
        return -1;
    }
    XLOGI(XLOG_MOD_VMMGR, "Starting event loop...");
    int result = 0;
    int empty = 0; // fetches in a row that failed or brought nothing
    for (;;) {
        Ref<IEvent> event;
        hr = source->GetEvent(listener.get(), -1, event.put());
        if (krelFailed(hr))
            XLOGW(XLOG_MOD_VMMGR, "GetEvent failed. Err = 0x{:x}, event = {}\n", hx(hr), ptr(event.get()));
        if (krelFailed(hr) || !event) {
            // A runtime that has gone keeps failing at once; the loop gives
            // up instead of spinning for ever.
            if (++empty >= VMMGR_GLUE_EVENT_FETCH_LIMIT) {
                XLOGE(XLOG_MOD_VMMGR, "No event after {} fetches in a row; giving up", empty);
                result = -1;
                break;
            }
            // Keeps a failing source from using a whole core. With a limit of 50 and the default
            // 20 ms, the loop would sleep 49 times, about one second, before giving up.
            std::this_thread::sleep_for(std::chrono::milliseconds(gEventRetryDelayMs.load()));
            continue;
        }
        // Only fetches in a row count; a single delivered event starts the count afresh.
        empty = 0;
        result = vmmgrGlueProcessEvent(event.get());
        // Each fetched event is acknowledged, even one that could not be understood or that ends
        // the loop, and before the reference to it is dropped.
        hr = source->EventProcessed(listener.get(), event.get());
        if (krelFailed(hr))
            XLOGW(XLOG_MOD_VMMGR, "Failed to mark event as processed. Err = 0x{:x}\n", hx(hr));
        event.reset();
        // 0 and XERR_AGAIN keep the loop going, so an unreadable event does not end the wait. Any
        // other value from vmmgrGlueProcessEvent stops it.
        if (result != 0 && result != XERR_AGAIN)
            break;
    }
    XLOGI(XLOG_MOD_VMMGR, "Exited event loop.");
    source->UnregisterListener(listener.get());
    // A normal power-off arrives as XERR_SHUTDOWN and is reported as 0. Other codes pass through,
    // so the caller can tell a full disk (XERR_NOSPC) from an aborted machine (XERR_IO).
    return result == XERR_SHUTDOWN ? 0 : result;
}

int vmmgrGlueProcessEvent(IEvent* event)
{
    // Translates one event into a code for vmmgrGlueEventLoop: 0 for nothing to do, XERR_AGAIN for
    // an event that could not be read, anything else to end the wait. It keeps no state between
    // events.
    uint32_t type = 0;
    KrelHresult hr = event->get_Type(&type);
    if (krelFailed(hr)) {
        XLOGW(XLOG_MOD_VMMGR, "cannot get event type. Err = 0x{:x}\n", hx(hr));
        return XERR_AGAIN;
    }
    if (type == KREL_EVENT_STATE_CHANGED) {
        Ref<IStateChangedEvent> ev;
        // The generic event carries only its type; the state is read through the specific
        // interface.
        hr = event->QueryInterface(KREL_IID_STATE_CHANGED_EVENT, reinterpret_cast<void**>(ev.put()));
        if (krelFailed(hr) || !ev) {
            XLOGW(XLOG_MOD_VMMGR, "cannot get StateChangedEvent interface. Err = 0x{:x}. ev = {}\n", hx(hr),
                ptr(ev.get()));
            return XERR_AGAIN;
        }
        uint32_t state = 0;
        hr = ev->get_State(&state);
        if (krelFailed(hr)) {
            XLOGW(XLOG_MOD_VMMGR, "cannot get state. Err = 0x{:x}\n", hx(hr));
            return XERR_AGAIN;
        }
        XLOGI(XLOG_MOD_VMMGR, "OnStateChanged: {}\n", vmmgrGlueMachineStateName(state));
        if (state == KREL_MACHINE_POWERED_OFF)
            return XERR_SHUTDOWN;
        // A machine that was aborted or got stuck will not power off by
        // itself; the wait ends instead of blocking the player for ever.
        if (state == KREL_MACHINE_ABORTED || state == KREL_MACHINE_STUCK)
            return XERR_IO;
        return 0;
    }
    if (type == KREL_EVENT_RUNTIME_ERROR) {
        Ref<IRuntimeErrorEvent> ev;
        hr = event->QueryInterface(KREL_IID_RUNTIME_ERROR_EVENT, reinterpret_cast<void**>(ev.put()));
        if (krelFailed(hr) || !ev) {
            XLOGW(XLOG_MOD_VMMGR, "cannot get RuntimeErrorEvent interface. Err = 0x{:x}. ev = {}\n", hx(hr),
                ptr(ev.get()));
            return XERR_AGAIN;
        }
        KrelBstr id = nullptr;
        hr = ev->get_Id(&id);
        if (krelFailed(hr)) {
            XLOGW(XLOG_MOD_VMMGR, "cannot get id. Err = 0x{:x}\n", hx(hr));
            return XERR_AGAIN;
        }
        // Runtime errors are told apart by their identifier text, compared exactly. Only the two
        // below end the wait; other identifiers, and a text that fails to convert, return 0 and
        // the machine runs on.
        const std::string text = outText(id);
        if (text == "DevAHCI_DISKFULL")
            return XERR_NOSPC;
        if (text == "HostMemoryLow")
            return XERR_NOMEM;
        return 0;
    }
    return 0;
}

const char* vmmgrGlueMachineStateName(uint32_t state)
{
    // The position in the table is the state number, so entries must keep their order: 5 gives
    // "Running". Position 19 has no name and holds a null pointer, which keeps the later names at
    // their places.
    static const char* const names[] = { "<null>", "PoweredOff", "Saved", "Teleported", "Aborted", "Running",
        "Paused", "Stuck", "Teleporting", "LiveSnapshotting", "Starting", "Stopping", "Saving", "Restoring",
        "TeleportingPausedVM", "TeleportingIn", "FaultTolerantSyncing", "DeletingSnapshotOnline",
        "DeletingSnapshotPaused", nullptr, "RestoringSnapshot", "DeletingSnapshot", "SettingUp" };
    // Covers both numbers beyond the table, from 23 upwards, and the gap at 19, so the result is
    // never null and can go straight into a log line.
    if (state >= std::size(names) || !names[state])
        return "no idea";
    return names[state];
}

// ---- disks ------------------------------------------------------------------------------------------------

int vmmgrGlueSetId(const char* path)
{
    // The medium is opened and released again without being attached to anything; the effect lies
    // in the open call itself, whose fourth argument is 1 here and 0 in the other OpenMedium calls
    // of the glue.
    IVirtualBox* vbox = gVirtualBox.load();
    Ref<IMedium> medium;
    const KrelHresult hr = vbox
        ? vbox->OpenMedium(InText(path).get(), KREL_DEVICE_HARD_DISK, KREL_ACCESS_READ_WRITE, 1, medium.put())
        : KREL_E_POINTER;
    if (krelFailed(hr) || !medium) {
        XLOGE(XLOG_MOD_VMMGR, "OpenMedium failed for {}. rc = 0x{:x}. oldMedium = {}\n", path ? path : "",
            hx(hr), ptr(medium.get()));
        return -1;
    }
    return 0;
}

int vmmgrGlueCreateNewVmSwitchMedium(const char*, const char* vmName, const char*, const char* newDisk)
{
    VmmgrGlueVm* vm = nullptr;
    // Codes from the open are passed on unchanged, so an unknown machine shows up as XERR_NOMEDIUM
    // and not as -1.
    if (const int rc = vmmgrGlueOpenVm(vmName, &vm); rc != 0)
        return rc;
    int result = -1;
    Ref<IMedium> medium;
    // Not checked for null, because vmmgrGlueOpenVm has just succeeded with the same object.
    IVirtualBox* vbox = gVirtualBox.load();
    InText controller(kDataDiskController);
    // The four steps form one chain in which each runs only if the one before succeeded: detach
    // the old disk, open the new one, attach it, save. As saving comes last, a failure on the way
    // leaves the stored settings without the change.
    KrelHresult hr = vm->machine->DetachDevice(controller.get(), kDataDiskPort, kDataDiskDevice);
    if (krelFailed(hr)) {
        XLOGE(XLOG_MOD_VMMGR, "DetachDevice failed. rc = 0x{:x}\n", hx(hr));
    } else if (hr = vbox->OpenMedium(
                   InText(newDisk).get(), KREL_DEVICE_HARD_DISK, KREL_ACCESS_READ_WRITE, 0, medium.put());
               krelFailed(hr) || !medium) {
        XLOGE(XLOG_MOD_VMMGR, "OpenMedium failed for {}. rc = 0x{:x}. oldMedium = {}\n",
            newDisk ? newDisk : "", hx(hr), ptr(medium.get()));
    } else if (hr = vm->machine->AttachDevice(
                   controller.get(), kDataDiskPort, kDataDiskDevice, KREL_DEVICE_HARD_DISK, medium.get());
               krelFailed(hr)) {
        XLOGE(XLOG_MOD_VMMGR, "AttachDevice failed. rc = 0x{:x}\n", hx(hr));
    } else if (hr = vm->machine->SaveSettings(); krelFailed(hr)) {
        XLOGE(XLOG_MOD_VMMGR, "SaveSettings failed for {}. rc = 0x{:x}\n", vmName, hx(hr));
    } else {
        result = 0;
    }
    // Reached on success and failure alike, so the machine does not stay locked. The medium
    // reference is dropped before the session is closed.
    medium.reset();
    vmmgrGlueCloseVm(vm);
    return result;
}

int vmmgrGlueAttachDataDisk(VmmgrGlueVm* vm, const char* path)
{
    // Opens the disk read-only, unlike the medium switch above, and does not save the settings; a
    // caller that wants the attachment to last calls vmmgrGlueSaveSettings.
    IVirtualBox* vbox = gVirtualBox.load();
    Ref<IMedium> medium;
    KrelHresult hr = vbox
        ? vbox->OpenMedium(InText(path).get(), KREL_DEVICE_HARD_DISK, KREL_ACCESS_READ_ONLY, 0, medium.put())
        : KREL_E_POINTER;
    if (krelFailed(hr) || !medium) {
        XLOGE(XLOG_MOD_VMMGR, "OpenMedium failed for {}. rc = 0x{:x}. medium = {}\n", path ? path : "",
            hx(hr), ptr(medium.get()));
        return -1;
    }
    hr = vm->machine->AttachDevice(InText(kDataDiskController).get(), kDataDiskPort, kDataDiskDevice,
        KREL_DEVICE_HARD_DISK, medium.get());
    if (krelFailed(hr)) {
        XLOGE(XLOG_MOD_VMMGR, "AttachDevice failed. rc = 0x{:x}\n", hx(hr));
        return -1;
    }
    return 0;
}

int vmmgrGlueDetachDataDisk(VmmgrGlueVm* vm)
{
    // Empties the data disk slot in the session's machine. The settings are not saved here either.
    const KrelHresult hr
        = vm->machine->DetachDevice(InText(kDataDiskController).get(), kDataDiskPort, kDataDiskDevice);
    if (krelFailed(hr)) {
        XLOGE(XLOG_MOD_VMMGR, "DetachDevice failed. rc = 0x{:x}\n", hx(hr));
        return -1;
    }
    return 0;
}

char* vmmgrGlueGetVmDataDiskName(VmmgrGlueVm* vm)
{
    // Goes from the slot to its attachment and from there to the medium, whose name is returned.
    // Null means that the attachment or its medium could not be obtained, while a name that cannot
    // be read gives the fixed failure text.
    Ref<IMediumAttachment> attachment;
    KrelHresult hr = vm->machine->GetMediumAttachment(
        InText(kDataDiskController).get(), kDataDiskPort, kDataDiskDevice, attachment.put());
    if (krelFailed(hr) || !attachment) {
        XLOGE(XLOG_MOD_VMMGR, "Failed to get SATA(1,0) attachment. rc = 0x{:x}. medium = {}\n", hx(hr),
            ptr(attachment.get()));
        return nullptr;
    }
    Ref<IMedium> medium;
    hr = attachment->get_Medium(medium.put());
    if (krelFailed(hr) || !medium) {
        XLOGE(XLOG_MOD_VMMGR, "Failed to get SATA(1,0) medium. rc = 0x{:x}. medium = {}\n", hx(hr),
            ptr(medium.get()));
        return nullptr;
    }
    KrelBstr name = nullptr;
    bool ok = false;
    const std::string utf8 = krelSucceeded(medium->get_Name(&name)) ? outText(name, &ok) : std::string();
    // The caller frees what it gets, the failure text included.
    return xstrDup(ok ? utf8.c_str() : "pfnUtf16ToUtf8 failed");
}
