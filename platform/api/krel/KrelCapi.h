#pragma once
// The C interface of the Krel runtime ("VBoxCAPI.dll", on Linux
// <install>/libVBoxCAPI.so), in the shape of VirtualBox's C binding: one
// exported function, VBoxGetCAPIFunctions, hands out a table of binding
// functions (client start and end, per-thread set-up, string conversions, the
// pending error), and the runtime's objects are COM-style interfaces reached
// from the client object.
//
// Conventions of every interface below:
// - Methods return a KrelHresult: 0 (KREL_S_OK) or a negative failure code;
//   a failure also leaves an error information object that
//   pfnGetException returns on the calling thread.
// - Interfaces are reference counted (AddRef/Release); an interface returned
//   through an out-parameter is owned by the caller, who releases it.
// - Strings are zero-terminated UTF-16 (KrelBstr). An in-string stays the
//   caller's; an out-string is allocated by the runtime and freed with
//   pfnComUnallocString. pfnUtf8ToUtf16/pfnUtf16ToUtf8 convert, and their
//   results are freed with pfnUtf16Free/pfnUtf8Free.
// - Arrays go in as (count, pointer) and come out as (count*, pointer*); an
//   out-array is freed with pfnArrayOutFree after its interfaces have been
//   released.
// - Objects may be used from several threads at once.
//
// This header is our own description of the interface the program calls; the
// runtime stand-in in sim/krel/VBoxCAPI implements it.

#include <cstdint>

using KrelHresult = int32_t;
using KrelBool = int32_t; // 0 false, non-zero true
using KrelBstr = char16_t*;
using KrelConstBstr = const char16_t*;

// ---- result codes ---------------------------------------------------------------
inline constexpr KrelHresult KREL_S_OK = 0;
inline constexpr KrelHresult KREL_E_NOTIMPL = static_cast<KrelHresult>(0x80004001u);
inline constexpr KrelHresult KREL_E_NOINTERFACE = static_cast<KrelHresult>(0x80004002u);
inline constexpr KrelHresult KREL_E_POINTER = static_cast<KrelHresult>(0x80004003u);
inline constexpr KrelHresult KREL_E_FAIL = static_cast<KrelHresult>(0x80004005u);
inline constexpr KrelHresult KREL_E_ACCESSDENIED = static_cast<KrelHresult>(0x80070005u);
inline constexpr KrelHresult KREL_E_OUTOFMEMORY = static_cast<KrelHresult>(0x8007000Eu);
inline constexpr KrelHresult KREL_E_INVALIDARG = static_cast<KrelHresult>(0x80070057u);
// The client's class is not registered (the runtime's server needs its registrar).
inline constexpr KrelHresult KREL_REGDB_E_CLASSNOTREG = static_cast<KrelHresult>(0x80040154u);
inline constexpr KrelHresult KREL_E_OBJECT_NOT_FOUND = static_cast<KrelHresult>(0x80BB0001u);
inline constexpr KrelHresult KREL_E_INVALID_VM_STATE = static_cast<KrelHresult>(0x80BB0002u);
inline constexpr KrelHresult KREL_E_VM_ERROR = static_cast<KrelHresult>(0x80BB0003u);
inline constexpr KrelHresult KREL_E_FILE_ERROR = static_cast<KrelHresult>(0x80BB0004u);
inline constexpr KrelHresult KREL_E_IPRT_ERROR = static_cast<KrelHresult>(0x80BB0005u);
inline constexpr KrelHresult KREL_E_PDM_ERROR = static_cast<KrelHresult>(0x80BB0006u);
inline constexpr KrelHresult KREL_E_INVALID_OBJECT_STATE = static_cast<KrelHresult>(0x80BB0007u);
inline constexpr KrelHresult KREL_E_XML_ERROR = static_cast<KrelHresult>(0x80BB000Au);
inline constexpr KrelHresult KREL_E_INVALID_SESSION_STATE = static_cast<KrelHresult>(0x80BB000Bu);
inline constexpr KrelHresult KREL_E_OBJECT_IN_USE = static_cast<KrelHresult>(0x80BB000Cu);

inline bool krelFailed(KrelHresult hr) { return hr < 0; }
inline bool krelSucceeded(KrelHresult hr) { return hr >= 0; }

// ---- enumerations ---------------------------------------------------------------
enum KrelDeviceType : uint32_t {
    KREL_DEVICE_NULL = 0,
    KREL_DEVICE_FLOPPY = 1,
    KREL_DEVICE_DVD = 2,
    KREL_DEVICE_HARD_DISK = 3,
};

enum KrelAccessMode : uint32_t {
    KREL_ACCESS_READ_ONLY = 1,
    KREL_ACCESS_READ_WRITE = 2,
};

enum KrelLockType : uint32_t {
    KREL_LOCK_SHARED = 1,
    KREL_LOCK_WRITE = 2,
    KREL_LOCK_VM = 3, // the machine runs in the locking process
};

enum KrelCleanupMode : uint32_t {
    KREL_CLEANUP_UNREGISTER_ONLY = 1,
    KREL_CLEANUP_DETACH_ALL_RETURN_NONE = 2,
    KREL_CLEANUP_DETACH_ALL_RETURN_HARD_DISKS_ONLY = 3,
    KREL_CLEANUP_FULL = 4,
};

enum KrelHwVirtProperty : uint32_t {
    KREL_HWVIRT_ENABLED = 1,
};

enum KrelNatProtocol : uint32_t {
    KREL_NAT_UDP = 0,
    KREL_NAT_TCP = 1,
};

enum KrelSessionState : uint32_t {
    KREL_SESSION_NULL = 0,
    KREL_SESSION_UNLOCKED = 1,
    KREL_SESSION_LOCKED = 2,
};

// Machine states (see krelMachineStateName in the glue for their names).
enum KrelMachineState : uint32_t {
    KREL_MACHINE_NULL = 0,
    KREL_MACHINE_POWERED_OFF = 1,
    KREL_MACHINE_SAVED = 2,
    KREL_MACHINE_TELEPORTED = 3,
    KREL_MACHINE_ABORTED = 4,
    KREL_MACHINE_RUNNING = 5,
    KREL_MACHINE_PAUSED = 6,
    KREL_MACHINE_STUCK = 7,
    KREL_MACHINE_STARTING = 10,
    KREL_MACHINE_STOPPING = 11,
};

// Event types of a console's event source: the console events run from 43
// (mouse pointer shape changed) to 59 (show window).
enum KrelEventType : uint32_t {
    KREL_EVENT_CONSOLE_FIRST = 43,
    KREL_EVENT_MOUSE_POINTER_SHAPE_CHANGED = 43,
    KREL_EVENT_STATE_CHANGED = 46,
    KREL_EVENT_RUNTIME_ERROR = 57,
    KREL_EVENT_SHOW_WINDOW = 59,
    KREL_EVENT_CONSOLE_LAST = 59,
};

// ---- interface identifiers -----------------------------------------------------
struct KrelIid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

inline bool operator==(const KrelIid& a, const KrelIid& b)
{
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i])
            return false;
    }
    return true;
}

// {42F3338D-DA7D-400C-8914-831B48512B1A}
inline constexpr KrelIid KREL_IID_STATE_CHANGED_EVENT
    = { 0x42F3338D, 0xDA7D, 0x400C, { 0x89, 0x14, 0x83, 0x1B, 0x48, 0x51, 0x2B, 0x1A } };
// {A1CBC3D2-AEE4-411F-A329-86A15373A58C}
inline constexpr KrelIid KREL_IID_RUNTIME_ERROR_EVENT
    = { 0xA1CBC3D2, 0xAEE4, 0x411F, { 0xA3, 0x29, 0x86, 0xA1, 0x53, 0x73, 0xA5, 0x8C } };
// {F964331F-3B7F-4AF7-94FE-6C017CA442A2}
inline constexpr KrelIid KREL_IID_VIRTUALBOX_ERROR_INFO
    = { 0xF964331F, 0x3B7F, 0x4AF7, { 0x94, 0xFE, 0x6C, 0x01, 0x7C, 0xA4, 0x42, 0xA2 } };

// The client class. QV-ComRegistrar registers it ("-reg") under
// HKEY_CLASSES_ROOT "CLSID\<this>\LocalServer32"; client initialisation fails
// with KREL_REGDB_E_CLASSNOTREG while it is not registered.
inline constexpr const char* KREL_CLIENT_CLSID = "{6C1B7A4E-3F0D-4B6A-9E21-5D7C8A0F4B12}";
inline constexpr const char* KREL_CLIENT_CLASS_KEY
    = "CLSID\\{6C1B7A4E-3F0D-4B6A-9E21-5D7C8A0F4B12}\\LocalServer32";
inline constexpr const char* KREL_CLIENT_CLASS_VALUE = "Path";

// ---- interfaces ------------------------------------------------------------------
struct IKrelUnknown {
    virtual KrelHresult QueryInterface(const KrelIid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
};

// The pending error of a thread, as pfnGetException hands it out; it offers
// IVirtualBoxErrorInfo through QueryInterface.
struct IErrorInfo : IKrelUnknown {
    virtual KrelHresult GetDescription(KrelBstr* text) = 0;
};

struct IVirtualBoxErrorInfo : IErrorInfo {
    virtual KrelHresult get_ResultCode(int32_t* code) = 0;
    virtual KrelHresult get_Component(KrelBstr* component) = 0;
    virtual KrelHresult get_Text(KrelBstr* text) = 0;
    // The next error of the chain, or null.
    virtual KrelHresult get_Next(IVirtualBoxErrorInfo** next) = 0;
};

struct IProgress : IKrelUnknown {
    virtual KrelHresult get_Completed(KrelBool* completed) = 0;
    virtual KrelHresult get_ResultCode(int32_t* code) = 0;
    // Null while the operation runs or when it succeeded.
    virtual KrelHresult get_ErrorInfo(IVirtualBoxErrorInfo** info) = 0;
    // timeoutMs -1 waits without a limit.
    virtual KrelHresult WaitForCompletion(int32_t timeoutMs) = 0;
};

struct IEvent : IKrelUnknown {
    virtual KrelHresult get_Type(uint32_t* type) = 0;
    virtual KrelHresult get_Waitable(KrelBool* waitable) = 0;
};

struct IStateChangedEvent : IEvent {
    virtual KrelHresult get_State(uint32_t* state) = 0;
};

struct IRuntimeErrorEvent : IEvent {
    virtual KrelHresult get_Fatal(KrelBool* fatal) = 0;
    virtual KrelHresult get_Id(KrelBstr* id) = 0;
    virtual KrelHresult get_Message(KrelBstr* message) = 0;
};

struct IEventListener : IKrelUnknown { };

struct IEventSource : IKrelUnknown {
    virtual KrelHresult CreateListener(IEventListener** listener) = 0;
    // active false: a passive listener, whose events the caller fetches with GetEvent.
    virtual KrelHresult RegisterListener(
        IEventListener* listener, uint32_t typeCount, const uint32_t* types, KrelBool active)
        = 0;
    virtual KrelHresult UnregisterListener(IEventListener* listener) = 0;
    // The next event for listener; *event is null when none came within
    // timeoutMs (-1: no limit).
    virtual KrelHresult GetEvent(IEventListener* listener, int32_t timeoutMs, IEvent** event) = 0;
    virtual KrelHresult EventProcessed(IEventListener* listener, IEvent* event) = 0;
};

struct IMedium : IKrelUnknown {
    virtual KrelHresult get_Id(KrelBstr* id) = 0;
    virtual KrelHresult get_Name(KrelBstr* name) = 0;
    virtual KrelHresult get_Location(KrelBstr* location) = 0;
    // Forgets the medium in the runtime (the image file stays).
    virtual KrelHresult Close() = 0;
};

struct IMediumAttachment : IKrelUnknown {
    virtual KrelHresult get_Medium(IMedium** medium) = 0;
    virtual KrelHresult get_Controller(KrelBstr* controller) = 0;
    virtual KrelHresult get_Port(int32_t* port) = 0;
    virtual KrelHresult get_Device(int32_t* device) = 0;
    virtual KrelHresult get_Type(uint32_t* type) = 0;
};

struct INATEngine : IKrelUnknown {
    // name null or empty: the runtime names the rule. hostIp null or empty:
    // every host address. guestIp null or empty: the guest's address.
    virtual KrelHresult AddRedirect(KrelConstBstr name, uint32_t protocol, KrelConstBstr hostIp,
        uint16_t hostPort, KrelConstBstr guestIp, uint16_t guestPort)
        = 0;
    virtual KrelHresult RemoveRedirect(KrelConstBstr name) = 0;
    // Each rule as "name,protocol,hostIp,hostPort,guestIp,guestPort".
    virtual KrelHresult get_Redirects(uint32_t* count, KrelBstr** rules) = 0;
};

struct INetworkAdapter : IKrelUnknown {
    virtual KrelHresult get_Slot(uint32_t* slot) = 0;
    virtual KrelHresult get_NATEngine(INATEngine** engine) = 0;
};

struct ISession;

struct IMachine : IKrelUnknown {
    virtual KrelHresult get_Accessible(KrelBool* accessible) = 0;
    virtual KrelHresult get_Name(KrelBstr* name) = 0;
    virtual KrelHresult get_Id(KrelBstr* id) = 0;
    virtual KrelHresult get_SettingsFilePath(KrelBstr* path) = 0;
    virtual KrelHresult get_State(uint32_t* state) = 0;
    virtual KrelHresult get_CPUCount(uint32_t* count) = 0;
    virtual KrelHresult put_CPUCount(uint32_t count) = 0;
    virtual KrelHresult get_MemorySize(uint32_t* mb) = 0;
    virtual KrelHresult put_MemorySize(uint32_t mb) = 0;
    virtual KrelHresult get_PageFusionEnabled(KrelBool* enabled) = 0;
    virtual KrelHresult put_PageFusionEnabled(KrelBool enabled) = 0;
    virtual KrelHresult GetHWVirtExProperty(uint32_t property, KrelBool* value) = 0;
    virtual KrelHresult SetHWVirtExProperty(uint32_t property, KrelBool value) = 0;
    // *value is the empty text for a key without a value.
    virtual KrelHresult GetExtraData(KrelConstBstr key, KrelBstr* value) = 0;
    // An empty value removes the key.
    virtual KrelHresult SetExtraData(KrelConstBstr key, KrelConstBstr value) = 0;
    virtual KrelHresult GetNetworkAdapter(uint32_t slot, INetworkAdapter** adapter) = 0;
    virtual KrelHresult AttachDevice(
        KrelConstBstr controller, int32_t port, int32_t device, uint32_t type, IMedium* medium)
        = 0;
    virtual KrelHresult DetachDevice(KrelConstBstr controller, int32_t port, int32_t device) = 0;
    virtual KrelHresult GetMediumAttachment(
        KrelConstBstr controller, int32_t port, int32_t device, IMediumAttachment** attachment)
        = 0;
    virtual KrelHresult SaveSettings() = 0;
    virtual KrelHresult LockMachine(ISession* session, uint32_t lockType) = 0;
    // Removes the machine from the runtime's registry; the media the cleanup
    // mode asks for come back to the caller.
    virtual KrelHresult Unregister(uint32_t cleanupMode, uint32_t* mediaCount, IMedium*** media) = 0;
    // Deletes the settings file, its "-prev" copy and the given media's
    // files (an unregistered machine only).
    virtual KrelHresult DeleteConfig(uint32_t mediaCount, IMedium** media, IProgress** progress) = 0;
};

struct IConsole : IKrelUnknown {
    virtual KrelHresult get_Machine(IMachine** machine) = 0;
    virtual KrelHresult get_State(uint32_t* state) = 0;
    virtual KrelHresult get_EventSource(IEventSource** source) = 0;
    virtual KrelHresult PowerUp(IProgress** progress) = 0;
    virtual KrelHresult PowerDown(IProgress** progress) = 0;
    virtual KrelHresult Pause() = 0;
    virtual KrelHresult Resume() = 0;
    // The runtime's own switch: stop (true) or resume flushing the virtual disks.
    virtual KrelHresult ConfigVDNoFlush(KrelBool enable) = 0;
};

struct ISession : IKrelUnknown {
    virtual KrelHresult get_State(uint32_t* state) = 0;
    // The session's mutable machine (locked sessions only).
    virtual KrelHresult get_Machine(IMachine** machine) = 0;
    // The console of a session locked with KREL_LOCK_VM.
    virtual KrelHresult get_Console(IConsole** console) = 0;
    virtual KrelHresult UnlockMachine() = 0;
};

struct IVirtualBox : IKrelUnknown {
    virtual KrelHresult get_Version(KrelBstr* version) = 0;
    virtual KrelHresult get_HomeFolder(KrelBstr* folder) = 0;
    virtual KrelHresult get_Machines(uint32_t* count, IMachine*** machines) = 0;
    // By name or by identifier ("{...}").
    virtual KrelHresult FindMachine(KrelConstBstr nameOrId, IMachine** machine) = 0;
    // Loads a machine file; the machine is not registered.
    virtual KrelHresult OpenMachine(KrelConstBstr settingsFile, IMachine** machine) = 0;
    virtual KrelHresult RegisterMachine(IMachine* machine) = 0;
    virtual KrelHresult OpenMedium(KrelConstBstr location, uint32_t deviceType, uint32_t accessMode,
        KrelBool forceNewUuid, IMedium** medium)
        = 0;
};

struct IVirtualBoxClient : IKrelUnknown {
    virtual KrelHresult get_VirtualBox(IVirtualBox** virtualBox) = 0;
    // A new, unlocked session.
    virtual KrelHresult get_Session(ISession** session) = 0;
};

// ---- the function table -----------------------------------------------------------
// Version: major in the high 16 bits, minor in the low 16 bits. A caller asks
// for the version it was built for and accepts a table of the same major
// version and at least its minor version.
inline constexpr uint32_t KREL_CAPI_VERSION = 0x00040001u;

struct KrelCapiFunctions {
    uint32_t uVersion;
    uint32_t (*pfnGetVersion)();
    uint32_t (*pfnGetAPIVersion)();

    // iid null: the default client interface.
    KrelHresult (*pfnClientInitialize)(const char* iid, IVirtualBoxClient** client);
    KrelHresult (*pfnClientThreadInitialize)();
    KrelHresult (*pfnClientThreadUninitialize)();
    void (*pfnClientUninitialize)();

    int (*pfnUtf16ToUtf8)(KrelConstBstr in, char** out);
    int (*pfnUtf8ToUtf16)(const char* in, KrelBstr* out);
    void (*pfnUtf16Free)(KrelBstr text);
    void (*pfnUtf8Free)(char* text);
    void (*pfnComUnallocString)(KrelBstr text);
    void (*pfnArrayOutFree)(void* array);

    // The calling thread's pending error, or null (KREL_S_OK either way).
    KrelHresult (*pfnGetException)(IErrorInfo** exception);
    KrelHresult (*pfnClearException)();

    uint32_t uEndVersion;
};

// The library's one export.
using KrelGetCapiFunctionsFn = KrelCapiFunctions* (*)(uint32_t version);
inline constexpr const char* KREL_CAPI_EXPORT = "VBoxGetCAPIFunctions";
// The library, by its Windows name (Xlib maps it into the install layout).
inline constexpr const char* KREL_CAPI_LIBRARY = "VBoxCAPI.dll";
