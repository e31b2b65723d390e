// The runtime's objects: client, VirtualBox, sessions, machines, consoles,
// network, media; the progress and event objects are KrelEvents.h.
#include "KrelEvents.h"
#include "KrelObject.h"
#include "KrelRuntime.h"
#include "KrelVm.h"
#include "krel/KrelTest.h"

#include "xpl/Xerr.h"
#include "xpl/Xproc.h"
#include "xpl/Xreg.h"
#include "xpl/Xroot.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* stateName(uint32_t state)
{
    // A value outside the listed ones reads "Null", so the result can go straight into a log line
    // or an error text.
    switch (state) {
    case KREL_MACHINE_POWERED_OFF:
        return "PoweredOff";
    case KREL_MACHINE_ABORTED:
        return "Aborted";
    case KREL_MACHINE_RUNNING:
        return "Running";
    case KREL_MACHINE_PAUSED:
        return "Paused";
    case KREL_MACHINE_STUCK:
        return "Stuck";
    case KREL_MACHINE_STARTING:
        return "Starting";
    case KREL_MACHINE_STOPPING:
        return "Stopping";
    default:
        return "Null";
    }
}

// Out-arrays are one malloc'd block of interface pointers.
template <typename T> KrelHresult outArray(const std::vector<T*>& items, uint32_t* count, T*** out)
{
    // The references held by items pass to the caller together with the block, so nothing is added
    // or released here. The block itself goes back through free().
    if (!count || !out)
        return KREL_E_POINTER;
    *out = static_cast<T**>(std::calloc(items.size() + 1, sizeof(T*)));
    // The extra element in the calloc keeps an empty list from asking for 0 bytes, for which
    // calloc may return null and look like a lack of memory.
    if (!*out)
        return KREL_E_OUTOFMEMORY;
    for (size_t i = 0; i < items.size(); ++i)
        (*out)[i] = items[i];
    *count = static_cast<uint32_t>(items.size());
    return KREL_S_OK;
}

// The file that stands for a machine's lock across processes. LockMachine and lockedAnywhere must
// derive the same path, so both come here.
std::string lockFilePath(const std::string& uuid)
{
    const fs::path dir = xplRunSubDir("locks");
    // An empty path tells the callers that there is no place for lock files: LockMachine then
    // fails, while lockedAnywhere reports the machine as free.
    if (dir.empty())
        return {};
    std::string name = uuid;
    // Braces are dropped from the file name: "{12ab}" gives "krel-machine-12ab.lock".
    std::erase_if(name, [](char c) { return c == '{' || c == '}'; });
    return (dir / ("krel-machine-" + name + ".lock")).string();
}

// Whether some session (of any process) holds the machine.
bool lockedAnywhere(const std::string& uuid)
{
    const std::string path = lockFilePath(uuid);
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Tries the lock without waiting. flock belongs to the open file description, so a lock taken
    // by a session of this same process through its own descriptor counts as busy too. If the
    // attempt succeeds, the close below gives the lock back.
    const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return busy;
}

} // namespace

// ---- process-wide state --------------------------------------------------------------------

KrelRuntime& krelRt()
{
    // Never destroyed: a client may leave its machines running when its
    // process exits, and their guest threads still log state changes
    // while the exit destroys the process's statics.
    static KrelRuntime* rt = new KrelRuntime;
    return *rt;
}

// Finds or creates the one record shared by the machine objects of a registered UUID, which is how
// they see the same state and lockedHere flag. The key is the string as given, so callers must
// pass the UUID in the same spelling.
std::shared_ptr<KrelMachineData> krelMachineData(const std::string& uuid)
{
    KrelRuntime& rt = krelRt();
    std::lock_guard lock(rt.mutex);
    // The look-up inserts an empty pointer for a new UUID, and the next step fills it while the
    // mutex is still held, so no other thread can find the empty slot.
    auto& slot = rt.machines[uuid];
    if (!slot) {
        slot = std::make_shared<KrelMachineData>();
        slot->uuid = uuid;
    }
    return slot;
}

// Maps medium UUIDs to locations, from the media opened in this process and from the settings
// files of the registered machines.
std::map<std::string, std::string> krelKnownMedia()
{
    KrelRuntime& rt = krelRt();
    std::string home;
    std::map<std::string, std::string> out;
    {
        // Copies what is needed and lets go of the mutex before the files are read. openedMedia is
        // keyed by location, so the pairs are turned round here.
        std::lock_guard lock(rt.mutex);
        home = rt.home;
        for (const auto& [location, uuid] : rt.openedMedia)
            out[uuid] = location;
    }
    std::vector<KrelRegistryEntry> entries;
    std::string error;
    // Without a home or a readable registry the answer is just the opened media, not an error.
    if (home.empty() || krelReadRegistry(home, &entries, &error) != 0)
        return out;
    for (const KrelRegistryEntry& e : entries) {
        KrelMachineConfig c;
        // A machine whose file cannot be read contributes nothing and does not stop the search.
        if (krelLoadMachineFile(e.settingsFile, &c, &error) != 0)
            continue;
        // try_emplace keeps an existing entry: an opened medium wins over the settings files, and
        // an earlier machine in the registry wins over a later one.
        for (const KrelMediumEntry& m : c.media)
            out.try_emplace(m.uuid, m.location);
    }
    return out;
}

// Looks in the given settings first and reads the other machines' files just when that fails; an
// unknown UUID gives an empty string. It may take the runtime's mutex, so it must not be called
// with a machine's mutex held: krelTestMachineState takes those two in the opposite order.
std::string krelMediumLocation(const KrelMachineConfig& config, const std::string& uuid)
{
    for (const KrelMediumEntry& m : config.media) {
        if (m.uuid == uuid)
            return m.location;
    }
    const auto known = krelKnownMedia();
    auto it = known.find(uuid);
    return it == known.end() ? std::string() : it->second;
}

namespace {

// ---- media ---------------------------------------------------------------------------------

class KrelMedium final : public KrelObject<IMedium> {
public:
    // Identity is fixed at construction. Two objects may stand for the same medium, so compare
    // UUIDs rather than pointers.
    KrelMedium(std::string uuid, std::string location)
        : uuid(std::move(uuid))
        , location(std::move(location))
    {
    }
    KrelHresult get_Id(KrelBstr* id) override { return krelOutString(uuid, id); }
    KrelHresult get_Name(KrelBstr* name) override
    {
        if (KrelHresult hr = krelEnter("IMedium::get_Name"))
            return krelSetError(hr, "Medium", "scripted failure");
        // The name is the last part of the location: "/d/disk.vdi" gives "disk.vdi".
        return krelOutString(fs::path(location).filename().string(), name);
    }
    KrelHresult get_Location(KrelBstr* out) override { return krelOutString(location, out); }
    KrelHresult Close() override
    {
        if (KrelHresult hr = krelEnter("IMedium::Close", location))
            return krelSetError(hr, "Medium", "scripted failure");
        KrelRuntime& rt = krelRt();
        std::lock_guard lock(rt.mutex);
        // Forgets the entry made by OpenMedium. The object keeps its values, and the medium can
        // still be known through the settings of a machine that lists it.
        rt.openedMedia.erase(location);
        return KREL_S_OK;
    }

    const std::string uuid;
    const std::string location;
};

class KrelAttachmentObject final : public KrelObject<IMediumAttachment> {
public:
    // A snapshot taken by GetMediumAttachment: a later detach or change in the settings does not
    // show here.
    KrelAttachmentObject(KrelAttachment a, std::string location)
        : mA(std::move(a))
        , mLocation(std::move(location))
    {
    }
    KrelHresult get_Medium(IMedium** medium) override
    {
        if (KrelHresult hr = krelEnter("IMediumAttachment::get_Medium"))
            return krelSetError(hr, "MediumAttachment", "scripted failure");
        // An attachment without a medium answers success with a null pointer. Otherwise each call
        // makes a new medium object whose first reference is the caller's.
        if (!medium)
            return KREL_E_POINTER;
        *medium = mA.mediumUuid.empty() ? nullptr : new KrelMedium(mA.mediumUuid, mLocation);
        return KREL_S_OK;
    }
    KrelHresult get_Controller(KrelBstr* controller) override
    {
        return krelOutString(mA.controller, controller);
    }
    KrelHresult get_Port(int32_t* port) override { return krelOutValue(mA.port, port); }
    KrelHresult get_Device(int32_t* device) override { return krelOutValue(mA.device, device); }
    KrelHresult get_Type(uint32_t* type) override { return krelOutValue(mA.type, type); }

private:
    KrelAttachment mA;
    std::string mLocation;
};

// ---- sessions, machines, network ---------------------------------------------------------------

class KrelConsole;

// Shared by a session and the machines, console and network objects that come from it. They hold
// it by shared_ptr and may outlive the session object, so the locked flag, not the existence of
// this struct, tells whether the lock is still held.
struct KrelSessionState {
    std::mutex mutex; // guards config and the fields below
    bool locked = false;
    uint32_t lockType = 0;
    std::shared_ptr<KrelMachineData> data;
    // Changes stay in this copy until SaveSettings writes them to the file and publishes them in
    // the machine's record.
    KrelMachineConfig config; // the session's mutable copy
    // The flock lasts as long as this descriptor is open; -1 when there is none.
    int lockFd = -1;
    // The console in turn holds a shared_ptr to this struct. That cycle ends when unlock() takes
    // the console out and releases it; without that step neither would be destroyed.
    KrelConsole* console = nullptr; // one reference while locked for running
};

// The settings an object reads and writes: the session's copy, or the
// machine's as last loaded.
class KrelConfigAccess {
public:
    // Picks the mutex and the settings by the same test, so that the lock taken is the one that
    // guards the settings returned.
    KrelConfigAccess(
        const std::shared_ptr<KrelMachineData>& data, const std::shared_ptr<KrelSessionState>& session)
        : mLock(session ? session->mutex : data->mutex)
        , config(session ? session->config : data->config)
    {
    }
    // Held for the life of the object. A second access to the same settings in the same thread, or
    // machineState() during an access without a session, would wait for a mutex the thread already
    // owns.
    std::unique_lock<std::mutex> mLock;
    // Valid just while the lock above is held; copy what is needed afterwards.
    KrelMachineConfig& config;
};

// True for the states between power-up and the end, the transitional ones included. A paused
// machine therefore counts as running and refuses setting changes and unregistering.
bool machineRuns(uint32_t state)
{
    return state == KREL_MACHINE_RUNNING || state == KREL_MACHINE_PAUSED || state == KREL_MACHINE_STUCK
        || state == KREL_MACHINE_STARTING || state == KREL_MACHINE_STOPPING;
}

uint32_t machineState(const std::shared_ptr<KrelMachineData>& data)
{
    // The value is a snapshot and may be outdated on return. Power-up and power-down hold the
    // console's mPowerMutex across the test and the change that depends on it.
    std::lock_guard lock(data->mutex);
    return data->state;
}

// Edits the forwarding rules in the settings it was given. Without a session it can list the rules
// but not change them.
class KrelNatEngine final : public KrelObject<INATEngine> {
public:
    KrelNatEngine(std::shared_ptr<KrelMachineData> data, std::shared_ptr<KrelSessionState> session)
        : mData(std::move(data))
        , mSession(std::move(session))
    {
    }

    KrelHresult AddRedirect(KrelConstBstr name, uint32_t protocol, KrelConstBstr hostIp, uint16_t hostPort,
        KrelConstBstr guestIp, uint16_t guestPort) override
    {
        // The strings are converted first because the arguments are handed to krelEnter before the
        // checks; the duplicate search comes last, as it needs the settings' mutex.
        KrelRedirect r { krelU8(name), protocol, krelU8(hostIp), hostPort, krelU8(guestIp), guestPort };
        const std::string args = r.name + "," + std::to_string(protocol) + "," + r.hostIp + ","
            + std::to_string(hostPort) + "," + r.guestIp + "," + std::to_string(guestPort);
        if (KrelHresult hr = krelEnter("INATEngine::AddRedirect", args))
            return krelSetError(hr, "NATEngine", "scripted failure");
        if (!mSession)
            return krelSetError(KREL_E_INVALID_VM_STATE, "NATEngine", "The machine is not mutable");
        if (protocol != KREL_NAT_TCP && protocol != KREL_NAT_UDP)
            return krelSetError(
                KREL_E_INVALIDARG, "NATEngine", "Invalid protocol " + std::to_string(protocol));
        // The ports are unsigned 16-bit values, so 0 is the one value left to refuse.
        if (hostPort == 0 || guestPort == 0)
            return krelSetError(KREL_E_INVALIDARG, "NATEngine", "A port of 0 is not allowed");
        in_addr a {};
        if ((!r.hostIp.empty() && inet_pton(AF_INET, r.hostIp.c_str(), &a) != 1)
            || (!r.guestIp.empty() && inet_pton(AF_INET, r.guestIp.c_str(), &a) != 1))
            return krelSetError(KREL_E_INVALIDARG, "NATEngine", "Invalid IPv4 address");
        KrelConfigAccess acc(mData, mSession);
        for (const KrelRedirect& e : acc.config.redirects) {
            // Unnamed rules skip the name comparison, since they get a name after the loop.
            if (!r.name.empty() && e.name == r.name)
                return krelSetError(KREL_E_INVALIDARG, "NATEngine", "A NAT rule of this name already exists");
            if (e.protocol == r.protocol && e.hostIp == r.hostIp && e.hostPort == r.hostPort)
                return krelSetError(KREL_E_INVALIDARG, "NATEngine",
                    "A NAT rule for this host port and this host IP already exists");
        }
        // Builds a name from the host side of the rule: TCP on host port 2222 without an address
        // becomes "tcp_any_2222". RemoveRedirect finds rules by name, so a rule needs one.
        if (r.name.empty())
            r.name = std::string(protocol == KREL_NAT_TCP ? "tcp_" : "udp_")
                + (r.hostIp.empty() ? "any" : r.hostIp) + "_" + std::to_string(hostPort);
        acc.config.redirects.push_back(r);
        return KREL_S_OK;
    }

    KrelHresult RemoveRedirect(KrelConstBstr name) override
    {
        const std::string n = krelU8(name);
        if (KrelHresult hr = krelEnter("INATEngine::RemoveRedirect", n))
            return krelSetError(hr, "NATEngine", "scripted failure");
        if (!mSession)
            return krelSetError(KREL_E_INVALID_VM_STATE, "NATEngine", "The machine is not mutable");
        KrelConfigAccess acc(mData, mSession);
        // The number of erased rules tells whether the name existed; 0 is reported as an invalid
        // argument.
        if (std::erase_if(acc.config.redirects, [&](const KrelRedirect& r) { return r.name == n; }) == 0)
            return krelSetError(KREL_E_INVALIDARG, "NATEngine", "No NAT rule named '" + n + "'");
        return KREL_S_OK;
    }

    // Returns one string per rule in an array, each string an allocation of its own beside the
    // array. A rule "ssh" from host port 2222 to guest port 22 without addresses reads
    // "ssh,P,,2222,,22", where P is the protocol's number.
    KrelHresult get_Redirects(uint32_t* count, KrelBstr** rules) override
    {
        if (!count || !rules)
            return KREL_E_POINTER;
        KrelConfigAccess acc(mData, mSession);
        const auto& list = acc.config.redirects;
        *rules = static_cast<KrelBstr*>(std::calloc(list.size() + 1, sizeof(KrelBstr)));
        // One spare element is allocated, so an empty list still gives a valid pointer with a
        // count of 0.
        if (!*rules)
            return KREL_E_OUTOFMEMORY;
        for (size_t i = 0; i < list.size(); ++i) {
            const KrelRedirect& r = list[i];
            (*rules)[i] = krelBstr(r.name + "," + std::to_string(r.protocol) + "," + r.hostIp + ","
                + std::to_string(r.hostPort) + "," + r.guestIp + "," + std::to_string(r.guestPort));
        }
        *count = static_cast<uint32_t>(list.size());
        return KREL_S_OK;
    }

private:
    std::shared_ptr<KrelMachineData> mData;
    std::shared_ptr<KrelSessionState> mSession;
};

class KrelNetworkAdapter final : public KrelObject<INetworkAdapter> {
public:
    // Keeps its own hold on the record and the session state, so it stays usable after the machine
    // object that made it is released.
    KrelNetworkAdapter(
        std::shared_ptr<KrelMachineData> data, std::shared_ptr<KrelSessionState> session, uint32_t slot)
        : mData(std::move(data))
        , mSession(std::move(session))
        , mSlot(slot)
    {
    }
    KrelHresult get_Slot(uint32_t* slot) override { return krelOutValue(mSlot, slot); }
    KrelHresult get_NATEngine(INATEngine** engine) override
    {
        if (KrelHresult hr = krelEnter("INetworkAdapter::get_NATEngine"))
            return krelSetError(hr, "NetworkAdapter", "scripted failure");
        if (!engine)
            return KREL_E_POINTER;
        // GetNetworkAdapter hands out slots 0 to 3, but forwarding rules exist once per machine
        // and are reached through slot 0.
        if (mSlot != 0)
            return krelSetError(KREL_E_NOTIMPL, "NetworkAdapter", "Only adapter 0 has a NAT engine");
        *engine = new KrelNatEngine(mData, mSession);
        return KREL_S_OK;
    }

private:
    std::shared_ptr<KrelMachineData> mData;
    std::shared_ptr<KrelSessionState> mSession;
    uint32_t mSlot;
};

// Comes in two kinds. Without a session it shows the settings as last loaded or saved and refuses
// changes; with one it reads and edits the session's copy. Several objects can share one record.
class KrelMachine final : public KrelObject<IMachine> {
public:
    KrelMachine(std::shared_ptr<KrelMachineData> data, std::shared_ptr<KrelSessionState> session = nullptr)
        : data(std::move(data))
        , session(std::move(session))
    {
    }

    KrelHresult get_Accessible(KrelBool* accessible) override
    {
        if (KrelHresult hr = krelEnter("IMachine::get_Accessible"))
            return krelSetError(hr, "Machine", "scripted failure");
        // Accessibility belongs to the record, not to the settings, so the record's mutex is taken
        // even for a session's machine.
        std::lock_guard lock(data->mutex);
        return krelOutValue<KrelBool>(data->accessible, accessible);
    }
    KrelHresult get_Name(KrelBstr* name) override
    {
        if (KrelHresult hr = krelEnter("IMachine::get_Name"))
            return krelSetError(hr, "Machine", "scripted failure");
        KrelConfigAccess acc(data, session);
        return krelOutString(acc.config.name, name);
    }
    KrelHresult get_Id(KrelBstr* id) override { return krelOutString(data->uuid, id); }
    KrelHresult get_SettingsFilePath(KrelBstr* path) override
    {
        KrelConfigAccess acc(data, session);
        return krelOutString(acc.config.settingsFile, path);
    }
    // The state also lives in the record, so a session's machine and one from FindMachine that
    // share the record report the same value.
    KrelHresult get_State(uint32_t* state) override { return krelOutValue(machineState(data), state); }
    KrelHresult get_CPUCount(uint32_t* count) override
    {
        KrelConfigAccess acc(data, session);
        return krelOutValue(acc.config.cpus, count);
    }
    KrelHresult put_CPUCount(uint32_t count) override
    {
        if (KrelHresult hr = setter("IMachine::put_CPUCount", std::to_string(count)))
            return hr;
        // 1 and 64 are accepted, 0 and 65 refused. More than one processor without hardware
        // virtualisation is stored here and refused later, when checkMachine runs at power-up.
        if (count < 1 || count > 64)
            return krelSetError(KREL_E_INVALIDARG, "Machine",
                "Invalid virtual CPU count: " + std::to_string(count) + " (must be in range [1, 64])");
        KrelConfigAccess acc(data, session);
        acc.config.cpus = count;
        return KREL_S_OK;
    }
    KrelHresult get_MemorySize(uint32_t* mb) override
    {
        KrelConfigAccess acc(data, session);
        return krelOutValue(acc.config.ramMb, mb);
    }
    KrelHresult put_MemorySize(uint32_t mb) override
    {
        if (KrelHresult hr = setter("IMachine::put_MemorySize", std::to_string(mb)))
            return hr;
        // Both ends belong to the range: 4 and 65536 are accepted, 3 and 65537 are not.
        if (mb < 4 || mb > 65536)
            return krelSetError(KREL_E_INVALIDARG, "Machine",
                "Invalid RAM size: " + std::to_string(mb) + " MB (must be in range [4, 65536] MB)");
        KrelConfigAccess acc(data, session);
        acc.config.ramMb = mb;
        return KREL_S_OK;
    }
    KrelHresult get_PageFusionEnabled(KrelBool* enabled) override
    {
        KrelConfigAccess acc(data, session);
        return krelOutValue<KrelBool>(acc.config.pageFusion, enabled);
    }
    KrelHresult put_PageFusionEnabled(KrelBool enabled) override
    {
        // Any nonzero KrelBool counts as true; it is reduced to 0 or 1 both for the arguments and
        // for the stored flag.
        if (KrelHresult hr = setter("IMachine::put_PageFusionEnabled", std::to_string(enabled != 0)))
            return hr;
        KrelConfigAccess acc(data, session);
        acc.config.pageFusion = enabled != 0;
        return KREL_S_OK;
    }
    KrelHresult GetHWVirtExProperty(uint32_t property, KrelBool* value) override
    {
        if (property != KREL_HWVIRT_ENABLED)
            return krelSetError(KREL_E_INVALIDARG, "Machine", "Unknown property " + std::to_string(property));
        KrelConfigAccess acc(data, session);
        return krelOutValue<KrelBool>(acc.config.hwVirt, value);
    }
    KrelHresult SetHWVirtExProperty(uint32_t property, KrelBool value) override
    {
        // The general checks come first, so on an immutable machine an unknown property is
        // reported as the state error, not as an invalid argument.
        if (KrelHresult hr = setter(
                "IMachine::SetHWVirtExProperty", std::to_string(property) + " " + std::to_string(value != 0)))
            return hr;
        if (property != KREL_HWVIRT_ENABLED)
            return krelSetError(KREL_E_INVALIDARG, "Machine", "Unknown property " + std::to_string(property));
        KrelConfigAccess acc(data, session);
        acc.config.hwVirt = value != 0;
        return KREL_S_OK;
    }
    KrelHresult GetExtraData(KrelConstBstr key, KrelBstr* value) override
    {
        KrelConfigAccess acc(data, session);
        // A missing key gives an empty string and success. This loses nothing, because
        // SetExtraData does not store empty values.
        auto it = acc.config.extraData.find(krelU8(key));
        return krelOutString(it == acc.config.extraData.end() ? std::string() : it->second, value);
    }
    KrelHresult SetExtraData(KrelConstBstr key, KrelConstBstr value) override
    {
        const std::string k = krelU8(key), v = krelU8(value);
        if (KrelHresult hr = setter("IMachine::SetExtraData", k + "=" + v))
            return hr;
        if (k.empty())
            return krelSetError(KREL_E_INVALIDARG, "Machine", "Empty extra data key");
        KrelConfigAccess acc(data, session);
        // Setting an empty value is the way to delete a key; deleting one that does not exist also
        // succeeds.
        if (v.empty())
            acc.config.extraData.erase(k);
        else
            acc.config.extraData[k] = v;
        return KREL_S_OK;
    }
    KrelHresult GetNetworkAdapter(uint32_t slot, INetworkAdapter** adapter) override
    {
        if (KrelHresult hr = krelEnter("IMachine::GetNetworkAdapter", std::to_string(slot)))
            return krelSetError(hr, "Machine", "scripted failure");
        if (!adapter)
            return KREL_E_POINTER;
        // Four adapters, 0 to 3. The slot is unsigned, so one comparison covers the range.
        if (slot > 3)
            return krelSetError(KREL_E_INVALIDARG, "Machine", "Invalid slot number: " + std::to_string(slot));
        *adapter = new KrelNetworkAdapter(data, session, slot);
        return KREL_S_OK;
    }

    // Attaches a medium in the session's settings. The disk's file is not looked at here;
    // checkMachine does that at power-up.
    KrelHresult AttachDevice(
        KrelConstBstr controller, int32_t port, int32_t device, uint32_t type, IMedium* medium) override
    {
        const std::string ctrl = krelU8(controller);
        // Null for a null medium and for an object of another class. Both are refused below, after
        // the call has been logged with "-" in place of the location.
        auto* m = dynamic_cast<KrelMedium*>(medium);
        if (KrelHresult hr = setter("IMachine::AttachDevice",
                ctrl + " " + std::to_string(port) + " " + std::to_string(device) + " " + std::to_string(type)
                    + " " + (m ? m->location : "-")))
            return hr;
        // One controller is known, with ports 0 to 29 and a single device, 0, on each.
        if (ctrl != "SATA" || port < 0 || port > 29 || device != 0)
            return krelSetError(KREL_E_INVALIDARG, "Machine",
                "Invalid device slot " + std::to_string(port) + "/" + std::to_string(device)
                    + " of controller '" + ctrl + "'");
        if (type != KREL_DEVICE_HARD_DISK || !m)
            return krelSetError(KREL_E_INVALIDARG, "Machine", "Only hard disks can be attached");
        KrelConfigAccess acc(data, session);
        if (acc.config.attachmentAt(ctrl, port, device))
            return krelSetError(KREL_E_OBJECT_IN_USE, "Machine",
                "A device is already attached to port " + std::to_string(port) + ", device "
                    + std::to_string(device) + " of controller '" + ctrl + "'");
        acc.config.attachments.push_back({ ctrl, port, device, type, m->uuid });
        // Replaces an older entry of the same medium, so that one location per UUID remains. A
        // disk recorded at "/a/x.vdi" and now attached from "/b/x.vdi" is afterwards found at
        // "/b/x.vdi" alone.
        std::erase_if(acc.config.media, [&](const KrelMediumEntry& e) { return e.uuid == m->uuid; });
        acc.config.media.push_back({ m->uuid, m->location, "" });
        return KREL_S_OK;
    }

    KrelHresult DetachDevice(KrelConstBstr controller, int32_t port, int32_t device) override
    {
        const std::string ctrl = krelU8(controller);
        if (KrelHresult hr = setter(
                "IMachine::DetachDevice", ctrl + " " + std::to_string(port) + " " + std::to_string(device)))
            return hr;
        KrelConfigAccess acc(data, session);
        // Just the attachment goes. The entry in config.media stays, so the medium's location can
        // still be looked up.
        const size_t n = std::erase_if(acc.config.attachments, [&](const KrelAttachment& a) {
            return a.controller == ctrl && a.port == port && a.device == device;
        });
        if (n == 0)
            return krelSetError(KREL_E_OBJECT_NOT_FOUND, "Machine",
                "No storage device attached to device slot " + std::to_string(device) + " on port "
                    + std::to_string(port) + " of controller '" + ctrl + "'");
        return KREL_S_OK;
    }

    KrelHresult GetMediumAttachment(
        KrelConstBstr controller, int32_t port, int32_t device, IMediumAttachment** attachment) override
    {
        const std::string ctrl = krelU8(controller);
        if (KrelHresult hr = krelEnter("IMachine::GetMediumAttachment",
                ctrl + " " + std::to_string(port) + " " + std::to_string(device)))
            return krelSetError(hr, "Machine", "scripted failure");
        if (!attachment)
            return KREL_E_POINTER;
        KrelAttachment a;
        // Carries the media list out of the locked block; krelMediumLocation reads no other part
        // of the settings it is given.
        KrelMachineConfig copy;
        {
            // The scope ends before krelMediumLocation is called, because that function may take
            // the runtime's mutex and read files, neither of which should happen under the
            // settings' mutex.
            KrelConfigAccess acc(data, session);
            const KrelAttachment* found = acc.config.attachmentAt(ctrl, port, device);
            if (!found)
                return krelSetError(KREL_E_OBJECT_NOT_FOUND, "Machine",
                    "No storage device attached to device slot " + std::to_string(device) + " on port "
                        + std::to_string(port) + " of controller '" + ctrl + "'");
            a = *found;
            copy.media = acc.config.media;
        }
        *attachment = new KrelAttachmentObject(a, krelMediumLocation(copy, a.mediumUuid));
        return KREL_S_OK;
    }

    // Writes the session's copy to the settings file and then makes it the record's settings, so
    // that machine objects without a session see the change. A failed write leaves the record as
    // it was and the edits in the session, where a further call can save them.
    KrelHresult SaveSettings() override
    {
        if (KrelHresult hr = krelEnter("IMachine::SaveSettings"))
            return krelSetError(hr, "Machine", "scripted failure");
        if (!session)
            return krelSetError(KREL_E_INVALID_VM_STATE, "Machine", "The machine is not mutable");
        std::string error;
        int rc;
        KrelMachineConfig saved;
        {
            // Held while writing, so the file and the copy taken below show the same settings. It
            // is released before the record's mutex is taken.
            std::lock_guard lock(session->mutex);
            if (!session->locked)
                return krelSetError(KREL_E_INVALID_SESSION_STATE, "Machine", "The session is not locked");
            rc = krelSaveMachineFile(session->config, &error);
            if (rc == 0) {
                saved = session->config;
                // The plain assignment is followed by a deep clone of the document, so that the
                // session and the record work on separate trees.
                saved.doc = session->config.doc.cloneNode(true).toDocument();
            }
        }
        if (rc != 0)
            return krelSetError(KREL_E_FILE_ERROR, "Machine", error);
        std::lock_guard lock(data->mutex);
        data->config = std::move(saved);
        return KREL_S_OK;
    }

    KrelHresult LockMachine(ISession* session, uint32_t lockType) override;

    // Takes the machine out of the registry and, depending on the mode, returns its hard disks.
    // The files stay; DeleteConfig removes them afterwards and requires this step first.
    KrelHresult Unregister(uint32_t cleanupMode, uint32_t* mediaCount, IMedium*** media) override
    {
        if (KrelHresult hr = krelEnter("IMachine::Unregister", std::to_string(cleanupMode)))
            return krelSetError(hr, "Machine", "scripted failure");
        if (!mediaCount || !media)
            return KREL_E_POINTER;
        KrelMachineConfig c;
        {
            std::lock_guard lock(data->mutex);
            if (!data->registered)
                return krelSetError(KREL_E_INVALID_OBJECT_STATE, "Machine", "The machine is not registered");
            // Covers sessions and running machines of this process. Other processes are covered by
            // the lock file, which is tested after the mutex is released.
            if (data->lockedHere || machineRuns(data->state))
                return krelSetError(KREL_E_INVALID_OBJECT_STATE, "Machine",
                    "Cannot unregister the machine '" + data->config.name + "' while it is locked");
            // Copies just the parts needed after the mutex is released: the name for the message,
            // the attachments and media for the list.
            c.name = data->config.name;
            c.attachments = data->config.attachments;
            c.media = data->config.media;
        }
        if (lockedAnywhere(data->uuid))
            return krelSetError(KREL_E_INVALID_OBJECT_STATE, "Machine",
                "Cannot unregister the machine '" + c.name + "' while it is locked");
        std::vector<IMedium*> out;
        // Other modes return an empty array with a count of 0. With these two, a machine with two
        // attached disks gives a count of 2.
        if (cleanupMode == KREL_CLEANUP_DETACH_ALL_RETURN_HARD_DISKS_ONLY
            || cleanupMode == KREL_CLEANUP_FULL) {
            for (const KrelAttachment& a : c.attachments) {
                // Attachments of other types, and those without a medium, are left out of the
                // list.
                if (a.type == KREL_DEVICE_HARD_DISK && !a.mediumUuid.empty())
                    out.push_back(new KrelMedium(a.mediumUuid, krelMediumLocation(c, a.mediumUuid)));
            }
        }
        std::string home, error;
        {
            KrelRuntime& rt = krelRt();
            std::lock_guard lock(rt.mutex);
            home = rt.home;
        }
        if (int rc = krelUpdateRegistry(home, { data->uuid, {} }, false, &error); rc != 0) {
            // The list has not been handed out yet, so its media objects must be released here.
            // The record still says registered, which agrees with the unchanged registry.
            for (IMedium* m : out)
                m->Release();
            return krelSetError(KREL_E_FILE_ERROR, "Machine", error);
        }
        {
            std::lock_guard lock(data->mutex);
            // Cleared after the registry has been written, since DeleteConfig relies on this flag
            // to refuse a machine that is still registered.
            data->registered = false;
        }
        return outArray(out, mediaCount, media);
    }

    // Deletes the given disks and the settings files. Files that cannot be deleted do not stop the
    // work; the failure is reported through the progress, while the method itself returns success.
    KrelHresult DeleteConfig(uint32_t mediaCount, IMedium** media, IProgress** progress) override
    {
        if (KrelHresult hr = krelEnter("IMachine::DeleteConfig", std::to_string(mediaCount)))
            return krelSetError(hr, "Machine", "scripted failure");
        if (!progress || (mediaCount && !media))
            return KREL_E_POINTER;
        std::string file;
        {
            std::lock_guard lock(data->mutex);
            if (data->registered)
                return krelSetError(
                    KREL_E_INVALID_VM_STATE, "Machine", "Cannot delete the settings of a registered machine");
            file = data->config.settingsFile;
        }
        // Holds the last path that could not be deleted, so the message names one file even when
        // several failed.
        std::string failed;
        for (uint32_t i = 0; i < mediaCount; ++i) {
            auto* m = dynamic_cast<KrelMedium*>(media[i]);
            // Null entries, foreign objects and media without a location are passed over.
            if (!m || m->location.empty())
                continue;
            // A file that is already gone counts as deleted, so the call can be repeated after a
            // partial failure.
            if (::unlink(m->location.c_str()) != 0 && errno != ENOENT)
                failed = m->location;
            KrelRuntime& rt = krelRt();
            std::lock_guard lock(rt.mutex);
            rt.openedMedia.erase(m->location);
        }
        // The settings file and its two side files: "box.xml" also takes "box.xml-prev" and
        // "box.xml-tmp" with it.
        for (const char* suffix : { "", "-prev", "-tmp" }) {
            const std::string f = file + suffix;
            if (::unlink(f.c_str()) != 0 && errno != ENOENT)
                failed = f;
        }
        // The error is ignored: a folder that still holds other files stays, and that is not a
        // failure of the call.
        std::error_code ec;
        fs::remove(fs::path(file).parent_path(), ec); // only when empty
        *progress = failed.empty()
            ? KrelProgress::done(KREL_S_OK)
            : KrelProgress::done(KREL_E_FILE_ERROR, "Machine", "Could not delete '" + failed + "'");
        return KREL_S_OK;
    }

    const std::shared_ptr<KrelMachineData> data;
    // Set when the object comes from a session or its console; it stays set after the unlock,
    // which is why setter() also tests the locked flag.
    const std::shared_ptr<KrelSessionState> session; // null: not mutable

private:
    // The common checks of a setting change.
    KrelHresult setter(const char* method, const std::string& args)
    {
        // The checks run from the general to the particular: scripted failure, no session, session
        // unlocked, machine running. Callers test their own argument ranges after this has
        // returned 0.
        if (KrelHresult hr = krelEnter(method, args))
            return krelSetError(hr, "Machine", "scripted failure");
        if (!session)
            return krelSetError(
                KREL_E_INVALID_VM_STATE, "Machine", "The machine is not mutable (not locked)");
        {
            // Released before returning, because the caller takes the same mutex again through
            // KrelConfigAccess.
            std::lock_guard lock(session->mutex);
            if (!session->locked)
                return krelSetError(KREL_E_INVALID_SESSION_STATE, "Machine", "The session is not locked");
        }
        const uint32_t state = machineState(data);
        if (machineRuns(state))
            return krelSetError(KREL_E_INVALID_VM_STATE, "Machine",
                std::string("The machine is not mutable (state is ") + stateName(state) + ")");
        return KREL_S_OK;
    }
};

// ---- console -----------------------------------------------------------------------------------

// Consoles of running machines by machine name, for the test controls; a
// machine's guest thread takes its console out as the machine ends, which
// may be after the process's exit has begun (so never destroyed, as krelRt).
struct KrelConsoles {
    std::mutex mutex;
    // The pointers hold no reference; a console takes itself out through forget() when its machine
    // ends and when it is destroyed. If two machines of one name run, the later one has the entry.
    std::map<std::string, KrelConsole*> byName;
};

KrelConsoles& consoles()
{
    static KrelConsoles* c = new KrelConsoles;
    return *c;
}

// Runs one machine for a session locked with KREL_LOCK_VM. Power changes go through mPowerMutex,
// while the guest thread reports its own end through guestEnded() without it. State changes pass
// through setState(), which updates the record, logs and fires the event.
class KrelConsole final : public KrelObject<IConsole> {
public:
    // LockMachine calls this with the session's mutex held, so nothing here may lock it. mData is
    // read from mSession, since the parameter has been moved from; this relies on mSession being
    // declared before mData.
    explicit KrelConsole(std::shared_ptr<KrelSessionState> session)
        : mSession(std::move(session))
        , mData(mSession->data)
        , mEvents(new KrelEventSource)
    {
    }

    KrelHresult get_Machine(IMachine** machine) override
    {
        // The machine gets the session as well, so it is the mutable kind.
        if (!machine)
            return KREL_E_POINTER;
        *machine = new KrelMachine(mData, mSession);
        return KREL_S_OK;
    }
    KrelHresult get_State(uint32_t* state) override { return krelOutValue(machineState(mData), state); }
    KrelHresult get_EventSource(IEventSource** source) override
    {
        if (KrelHresult hr = krelEnter("IConsole::get_EventSource"))
            return krelSetError(hr, "Console", "scripted failure");
        // The type is named because mEvents has the concrete class, which would not match the
        // interface type of the out-parameter in the deduction.
        return krelOut<IEventSource>(mEvents, source);
    }

    // Calls made in the wrong state fail directly. Once the start has begun, the method returns
    // success and a failure is found in the progress: a caller has to look at both.
    KrelHresult PowerUp(IProgress** progress) override
    {
        if (KrelHresult hr = krelEnter("IConsole::PowerUp"))
            return krelSetError(hr, "Console", "scripted failure");
        if (!progress)
            return KREL_E_POINTER;
        // Held to the end, so that a power-down or the end of the session waits until the start
        // has succeeded or been undone.
        std::lock_guard power(mPowerMutex);
        KrelMachineConfig config;
        {
            std::lock_guard lock(mSession->mutex);
            if (!mSession->locked || mSession->lockType != KREL_LOCK_VM)
                return krelSetError(KREL_E_INVALID_SESSION_STATE, "Console",
                    "The session is not locked for running the machine");
            // The start works on a copy, so the session's mutex need not be held while disks are
            // read and the machine is built.
            config = mSession->config;
        }
        const uint32_t state = machineState(mData);
        if (state != KREL_MACHINE_POWERED_OFF && state != KREL_MACHINE_ABORTED)
            return krelSetError(KREL_E_INVALID_VM_STATE, "Console",
                std::string("The machine is already running (state ") + stateName(state) + ")");
        // A guest that ended by itself leaves its KrelVm behind, because guestEnded() does not
        // destroy it. It is removed before a new one is built.
        std::unique_ptr<KrelVm> old = takeVm();
        old.reset();
        // Cleared before the first new state, so that a listener registering from now on is not
        // told of the previous run's end.
        mEvents->setFinalState(0);
        setState(KREL_MACHINE_STARTING);

        // A text waiting here makes the start fail before the settings are checked; the checks and
        // the build each run just while no error has been found.
        std::string text = krelTakePowerUpError();
        if (text.empty())
            text = checkMachine(config);
        std::unique_ptr<KrelVm> vm;
        if (text.empty()) {
            KrelConsole* self = this;
            // The callback holds a plain pointer without a reference. That works because the
            // destructor takes the KrelVm down before the console's members go.
            vm = KrelVm::build(
                config, [self](int) { self->guestEnded(); }, &text);
        }
        if (vm) {
            // Running before the guest starts, so that a guest that ends at
            // once is seen ending.
            KrelVm* started = vm.get();
            {
                // The pointer moves into mVm, and started keeps the address for the call below. No
                // other path removes the object meanwhile, as those paths need mPowerMutex.
                std::lock_guard lock(mVmMutex);
                mVm = std::move(vm);
            }
            {
                KrelConsoles& c = consoles();
                std::lock_guard lock(c.mutex);
                c.byName[config.name] = this;
            }
            setState(KREL_MACHINE_RUNNING);
            if (started->start(&text)) {
                *progress = KrelProgress::done(KREL_S_OK);
                return KREL_S_OK;
            }
            // Undoes the registration and the stored KrelVm. Listeners have seen Starting and
            // Running by then and see PoweredOff next; a failure in the checks or the build goes
            // from Starting straight to PoweredOff.
            forget();
            std::unique_ptr<KrelVm> failed = takeVm();
            failed.reset();
        }
        // Back to a state from which PowerUp can be called again.
        setState(KREL_MACHINE_POWERED_OFF);
        // The error is the progress's and, for the caller's diagnostics, the thread's.
        krelSetError(KREL_E_FAIL, "Console", text);
        *progress = KrelProgress::done(KREL_E_FAIL, "Console", text);
        return KREL_S_OK;
    }

    KrelHresult PowerDown(IProgress** progress) override
    {
        if (KrelHresult hr = krelEnter("IConsole::PowerDown"))
            return krelSetError(hr, "Console", "scripted failure");
        if (!progress)
            return KREL_E_POINTER;
        std::lock_guard power(mPowerMutex);
        const uint32_t state = machineState(mData);
        // Tested under mPowerMutex, so a machine that another thread has just powered down is
        // refused here rather than stopped twice.
        if (!machineRuns(state))
            return krelSetError(KREL_E_INVALID_VM_STATE, "Console",
                std::string("Invalid machine state: ") + stateName(state)
                    + " (must be Running, Paused or Stuck)");
        powerDownLocked(KREL_MACHINE_POWERED_OFF);
        *progress = KrelProgress::done(KREL_S_OK);
        return KREL_S_OK;
    }

    KrelHresult Pause() override
    {
        if (KrelHresult hr = krelEnter("IConsole::Pause"))
            return krelSetError(hr, "Console", "scripted failure");
        // Pausing changes the recorded state and tells the listeners; the KrelVm is not involved.
        if (machineState(mData) != KREL_MACHINE_RUNNING)
            return krelSetError(KREL_E_INVALID_VM_STATE, "Console", "The machine is not running");
        setState(KREL_MACHINE_PAUSED);
        return KREL_S_OK;
    }

    KrelHresult Resume() override
    {
        if (KrelHresult hr = krelEnter("IConsole::Resume"))
            return krelSetError(hr, "Console", "scripted failure");
        // Accepts nothing but Paused, so a Resume of a running machine is an error, not a no-op.
        if (machineState(mData) != KREL_MACHINE_PAUSED)
            return krelSetError(KREL_E_INVALID_VM_STATE, "Console", "The machine is not paused");
        setState(KREL_MACHINE_RUNNING);
        return KREL_S_OK;
    }

    KrelHresult ConfigVDNoFlush(KrelBool enable) override
    {
        if (KrelHresult hr = krelEnter("IConsole::ConfigVDNoFlush", std::to_string(enable != 0)))
            return krelSetError(hr, "Console", "scripted failure");
        if (!machineRuns(machineState(mData)))
            return krelSetError(KREL_E_INVALID_VM_STATE, "Console", "The machine is not running");
        mNoFlush = enable != 0;
        return KREL_S_OK;
    }

    // The session ends: a running machine is powered down.
    void sessionEnding()
    {
        // Waits for a power-up or power-down in progress in another thread before it ends the
        // machine.
        std::lock_guard power(mPowerMutex);
        if (machineRuns(machineState(mData)))
            powerDownLocked(KREL_MACHINE_POWERED_OFF);
        // Also removes what is left of a machine that ended earlier. A second call finds nothing
        // to do, which matters because unlock() calls this and the destructor calls it again.
        std::unique_ptr<KrelVm> vm = takeVm();
        vm.reset();
    }

    // Test controls.
    Simguest* guest()
    {
        // The pointer belongs to the KrelVm. The mutex protects the look-up, not the later use, so
        // the caller must not keep it past the machine's end.
        std::lock_guard lock(mVmMutex);
        return mVm ? mVm->guest() : nullptr;
    }
    int raiseRuntimeError(const std::string& id, bool fatal)
    {
        std::lock_guard power(mPowerMutex);
        const uint32_t state = machineState(mData);
        // Returns -1 without firing anything when the machine is neither running nor paused.
        if (state != KREL_MACHINE_RUNNING && state != KREL_MACHINE_PAUSED)
            return -1;
        // A fatal error ends the machine as Aborted; a non-fatal one pauses it, and a machine that
        // is already paused gets no second state event.
        if (fatal)
            powerDownLocked(KREL_MACHINE_ABORTED);
        else if (state == KREL_MACHINE_RUNNING)
            setState(KREL_MACHINE_PAUSED);
        // Fired last: after a fatal error a listener of both types reads Stopping, Aborted and
        // then the runtime error. The event's first reference passes to fire().
        mEvents->fire(new KrelRuntimeErrorEvent(fatal, id, "The machine met the runtime error " + id),
            KREL_EVENT_RUNTIME_ERROR);
        return 0;
    }

protected:
    ~KrelConsole() override
    {
        // Ending the machine fires state events, so the event source has to be released after it.
        sessionEnding();
        forget();
        mEvents->Release();
    }

private:
    void setState(uint32_t state)
    {
        {
            // The record changes before the event goes out, so a listener that reacts by reading
            // the state does not find the previous one. The mutex is released first, as fire()
            // takes the event source's own.
            std::lock_guard lock(mData->mutex);
            mData->state = state;
        }
        krelLog(mSession->config.name + " state " + stateName(state));
        mEvents->fire(new KrelStateEvent(state), KREL_EVENT_STATE_CHANGED);
    }

    std::unique_ptr<KrelVm> takeVm()
    {
        // Empties mVm under the mutex and leaves the destruction to the caller, outside it, so
        // that guest() is not held up while a machine is taken down.
        std::lock_guard lock(mVmMutex);
        return std::move(mVm);
    }

    void forget()
    {
        KrelConsoles& c = consoles();
        std::lock_guard lock(c.mutex);
        // Searches by pointer, not by name: the entry of this name may by now belong to another
        // console, which must stay.
        std::erase_if(c.byName, [this](const auto& e) { return e.second == this; });
    }

    // With mPowerMutex held.
    void powerDownLocked(uint32_t finalState)
    {
        // Stopping still counts as running for machineRuns(), so settings remain locked until the
        // final state is set.
        setState(KREL_MACHINE_STOPPING);
        KrelVm* vm;
        {
            std::lock_guard lock(mVmMutex);
            // Used after the mutex is released. The object cannot go away, because takeVm() is
            // called by holders of mPowerMutex and by the destructor's path, which takes it as
            // well. It stays in mVm until the next power-up or the session's end.
            vm = mVm.get();
        }
        if (vm)
            vm->powerDown();
        forget();
        // Set before the event is fired. A listener registering between the two steps may get the
        // state twice; in the opposite order it could miss it and wait for nothing.
        mEvents->setFinalState(finalState);
        setState(finalState);
    }

    // The guest ended the machine itself (guest thread).
    void guestEnded()
    {
        // When the machine is no longer marked as running, its end has been reported already and
        // must not be reported again.
        if (!machineRuns(machineState(mData)))
            return;
        // The KrelVm is left in place, since this runs on its guest thread; PowerUp or
        // sessionEnding() removes it later. mPowerMutex is not taken, as PowerUp may still hold it
        // when a guest ends at once.
        forget();
        mEvents->setFinalState(KREL_MACHINE_POWERED_OFF);
        setState(KREL_MACHINE_POWERED_OFF);
    }

    // The checks the runtime makes before it builds a machine; the error
    // text, or empty.
    static std::string checkMachine(const KrelMachineConfig& c)
    {
        // Two processors with hwVirt off are refused here, although put_CPUCount accepted them;
        // the two settings can be changed in either order, so they are compared at the start.
        if (!c.hwVirt && c.cpus > 1)
            return "Raw mode supports one virtual processor only, the machine has " + std::to_string(c.cpus)
                + " (VERR_RAW_MODE_INVALID_SMP)";
        for (const KrelAttachment& a : c.attachments) {
            if (a.type != KREL_DEVICE_HARD_DISK || a.mediumUuid.empty())
                continue;
            // From here each hard disk must pass three tests: its location is known, the file can
            // be read as a disk, and the file carries the UUID the settings name.
            const std::string location = krelMediumLocation(c, a.mediumUuid);
            if (location.empty())
                return "The medium " + a.mediumUuid + " attached to " + a.controller + " port "
                    + std::to_string(a.port) + " is not known (VERR_FILE_NOT_FOUND)";
            std::string uuid;
            const int rc = krelDiskReadUuid(location, &uuid);
            if (rc == XERR_NOENT)
                return "Could not open the medium '" + location + "' (VERR_FILE_NOT_FOUND)";
            if (rc != 0)
                return "The medium '" + location + "' is damaged (VERR_VD_IMAGE_CORRUPTED)";
            // Catches a file that was replaced by another disk under the same path.
            if (uuid != a.mediumUuid)
                return "The medium '" + location + "' has the identifier " + uuid + " instead of "
                    + a.mediumUuid + " (VERR_VD_IMAGE_CORRUPTED)";
        }
        return {};
    }

    std::shared_ptr<KrelSessionState> mSession;
    std::shared_ptr<KrelMachineData> mData;
    // Made with the console and owned by one reference. Clients may hold further ones, so the
    // source can outlive the console.
    KrelEventSource* mEvents;
    std::mutex mPowerMutex; // serialises power-up, power-down and the session's end
    std::mutex mVmMutex; // guards mVm
    std::unique_ptr<KrelVm> mVm;
    std::atomic<bool> mNoFlush { false };
};

// Holds no data beyond the shared state, which the objects it hands out keep alive after it.
class KrelSession final : public KrelObject<ISession> {
public:
    KrelSession()
        : state(std::make_shared<KrelSessionState>())
    {
    }
    KrelHresult get_State(uint32_t* out) override
    {
        std::lock_guard lock(state->mutex);
        return krelOutValue<uint32_t>(state->locked ? KREL_SESSION_LOCKED : KREL_SESSION_UNLOCKED, out);
    }
    KrelHresult get_Machine(IMachine** machine) override
    {
        if (KrelHresult hr = krelEnter("ISession::get_Machine"))
            return krelSetError(hr, "Session", "scripted failure");
        if (!machine)
            return KREL_E_POINTER;
        std::lock_guard lock(state->mutex);
        if (!state->locked)
            return krelSetError(KREL_E_INVALID_SESSION_STATE, "Session", "The session is not locked");
        *machine = new KrelMachine(state->data, state);
        return KREL_S_OK;
    }
    KrelHresult get_Console(IConsole** console) override
    {
        if (KrelHresult hr = krelEnter("ISession::get_Console"))
            return krelSetError(hr, "Session", "scripted failure");
        std::lock_guard lock(state->mutex);
        // There is no console under a write lock, nor while unlock() is ending the machine; both
        // give the same error.
        if (!state->locked || !state->console)
            return krelSetError(
                KREL_E_INVALID_SESSION_STATE, "Session", "The session is not locked for running a machine");
        return krelOut<IConsole>(state->console, console);
    }
    KrelHresult UnlockMachine() override
    {
        if (KrelHresult hr = krelEnter("ISession::UnlockMachine"))
            return krelSetError(hr, "Session", "scripted failure");
        return unlock() ? KREL_S_OK
                        : krelSetError(KREL_E_INVALID_SESSION_STATE, "Session", "The session is not locked");
    }

    // False when it was not locked.
    bool unlock()
    {
        // Works in two steps: first the console is taken out and its machine ended, then the lock
        // is given up. The session counts as locked in between.
        KrelConsole* console;
        {
            std::lock_guard lock(state->mutex);
            if (!state->locked)
                return false;
            console = state->console;
            state->console = nullptr;
        }
        // Done without the session's mutex. PowerUp takes mPowerMutex and then the session's
        // mutex; holding the latter while sessionEnding() waits for mPowerMutex would let the two
        // threads block each other.
        if (console) {
            console->sessionEnding();
            console->Release();
        }
        std::lock_guard lock(state->mutex);
        // Closing the descriptor gives up the flock. It comes after the power-down, so another
        // process cannot lock the machine while it still runs here.
        if (state->lockFd >= 0)
            ::close(state->lockFd);
        state->lockFd = -1;
        state->locked = false;
        {
            // Taken inside the session's mutex, the same order as in LockMachine. Once the flag is
            // cleared, refresh() may replace the settings again.
            std::lock_guard dl(state->data->mutex);
            state->data->lockedHere = false;
        }
        return true;
    }

    const std::shared_ptr<KrelSessionState> state;

protected:
    // A session released without UnlockMachine also powers its machine down and frees the lock.
    ~KrelSession() override { unlock(); }
};

// Binds a session to this machine: takes the lock file, reloads the settings, fills the session's
// state and, for a VM lock, creates the console. A failure before the state is filled leaves the
// session unlocked.
KrelHresult KrelMachine::LockMachine(ISession* iSession, uint32_t lockType)
{
    if (KrelHresult hr = krelEnter("IMachine::LockMachine", std::to_string(lockType)))
        return krelSetError(hr, "Machine", "scripted failure");
    // Null and sessions of another class end here, as the state behind the interface is needed
    // below.
    auto* s = dynamic_cast<KrelSession*>(iSession);
    if (!s)
        return krelSetError(KREL_E_INVALIDARG, "Machine", "Invalid session");
    if (lockType != KREL_LOCK_VM && lockType != KREL_LOCK_WRITE)
        return krelSetError(KREL_E_NOTIMPL, "Machine", "Only write and VM locks are supported");
    std::string name;
    {
        // Released before the session's mutex is taken, because the order used here and in
        // unlock() is the session first, then the record.
        std::lock_guard lock(data->mutex);
        if (!data->registered || !data->accessible)
            return krelSetError(KREL_E_INVALID_OBJECT_STATE, "Machine", "The machine is not registered");
        name = data->config.name;
    }
    // Held to the end, so two threads cannot lock the same session at once.
    std::lock_guard lock(s->state->mutex);
    if (s->state->locked)
        return krelSetError(KREL_E_INVALID_SESSION_STATE, "Machine", "The session is already locked");
    const std::string path = lockFilePath(data->uuid);
    // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited one would
    // keep the flock alive after the session has closed its own.
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return krelSetError(KREL_E_FAIL, "Machine", "Could not open the machine's lock file");
    // Does not wait: a lock held by another session, in this process or another, is reported at
    // once.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return krelSetError(KREL_E_INVALID_OBJECT_STATE, "Machine",
            "The machine '" + name + "' is already locked by a session");
    }
    // A fresh copy of the settings as they are on disk.
    KrelMachineConfig fresh;
    std::string error;
    {
        std::lock_guard dl(data->mutex);
        // The file's settings are taken over if it loads and still has this machine's UUID.
        // Otherwise the session starts from the settings last known.
        if (krelLoadMachineFile(data->config.settingsFile, &fresh, &error) == 0 && fresh.uuid == data->uuid)
            data->config = fresh;
        fresh = data->config;
        // Gives the session a document tree of its own, so that its edits do not reach the record
        // before SaveSettings.
        fresh.doc = data->config.doc.cloneNode(true).toDocument();
        // From now on refresh() leaves the record's settings alone, until unlock() clears the
        // flag.
        data->lockedHere = true;
    }
    s->state->data = data;
    s->state->config = std::move(fresh);
    s->state->lockFd = fd;
    s->state->lockType = lockType;
    s->state->locked = true;
    // The last step, since the console's constructor reads the data pointer set above. The
    // console's first reference stays with the session's state.
    if (lockType == KREL_LOCK_VM)
        s->state->console = new KrelConsole(s->state);
    return KREL_S_OK;
}

// ---- VirtualBox and client -------------------------------------------------------------------

std::string home()
{
    // Returns a copy, so that callers can go on to read files without the runtime's mutex.
    KrelRuntime& rt = krelRt();
    std::lock_guard lock(rt.mutex);
    return rt.home;
}

class KrelVirtualBox final : public KrelObject<IVirtualBox> {
public:
    KrelHresult get_Version(KrelBstr* version) override { return krelOutString("4.1.0_KREL", version); }
    KrelHresult get_HomeFolder(KrelBstr* folder) override { return krelOutString(home(), folder); }

    KrelHresult get_Machines(uint32_t* count, IMachine*** machines) override
    {
        if (KrelHresult hr = krelEnter("IVirtualBox::get_Machines"))
            return krelSetError(hr, "VirtualBox", "scripted failure");
        std::vector<KrelRegistryEntry> entries;
        std::string error;
        if (krelReadRegistry(home(), &entries, &error) != 0)
            return krelSetError(KREL_E_FILE_ERROR, "VirtualBox", error);
        std::vector<IMachine*> out;
        // Machines whose settings cannot be read are listed too; a client tells them apart by
        // get_Accessible.
        for (const KrelRegistryEntry& e : entries)
            out.push_back(new KrelMachine(refresh(e)));
        return outArray(out, count, machines);
    }

    KrelHresult FindMachine(KrelConstBstr nameOrId, IMachine** machine) override
    {
        const std::string key = krelU8(nameOrId);
        if (KrelHresult hr = krelEnter("IVirtualBox::FindMachine", key))
            return krelSetError(hr, "VirtualBox", "scripted failure");
        if (!machine)
            return KREL_E_POINTER;
        *machine = nullptr;
        std::vector<KrelRegistryEntry> entries;
        std::string error;
        if (krelReadRegistry(home(), &entries, &error) != 0)
            return krelSetError(KREL_E_FILE_ERROR, "VirtualBox", error);
        // A key that reads as a UUID is compared with UUIDs alone, so a machine whose name looks
        // like one is not found by that name.
        const bool byId = krelIsUuid(krelNormUuid(key));
        for (const KrelRegistryEntry& e : entries) {
            // Passing over other UUIDs before refresh() saves reading their files. A search by
            // name reads the files in registry order until one matches.
            if (byId && e.uuid != krelNormUuid(key))
                continue;
            std::shared_ptr<KrelMachineData> d = refresh(e);
            bool match;
            {
                std::lock_guard lock(d->mutex);
                // An inaccessible machine does not match even by its UUID, since its settings are
                // not the current ones.
                match = d->accessible && (byId || d->config.name == key);
            }
            if (match) {
                *machine = new KrelMachine(d);
                return KREL_S_OK;
            }
        }
        return krelSetError(
            KREL_E_OBJECT_NOT_FOUND, "VirtualBox", "Could not find a registered machine named '" + key + "'");
    }

    KrelHresult OpenMachine(KrelConstBstr settingsFile, IMachine** machine) override
    {
        const std::string path = krelU8(settingsFile);
        if (KrelHresult hr = krelEnter("IVirtualBox::OpenMachine", path))
            return krelSetError(hr, "VirtualBox", "scripted failure");
        if (!machine)
            return KREL_E_POINTER;
        *machine = nullptr;
        KrelMachineConfig c;
        std::string error;
        if (krelLoadMachineFile(path, &c, &error) != 0)
            return krelSetError(KREL_E_FILE_ERROR, "VirtualBox", error);
        // A record of its own, not entered in the runtime's map. RegisterMachine later copies its
        // settings into the shared record for the UUID.
        auto d = std::make_shared<KrelMachineData>();
        d->uuid = c.uuid;
        d->config = std::move(c);
        *machine = new KrelMachine(d);
        return KREL_S_OK;
    }

    KrelHresult RegisterMachine(IMachine* machine) override
    {
        auto* m = dynamic_cast<KrelMachine*>(machine);
        if (KrelHresult hr = krelEnter("IVirtualBox::RegisterMachine"))
            return krelSetError(hr, "VirtualBox", "scripted failure");
        if (!m)
            return krelSetError(KREL_E_INVALIDARG, "VirtualBox", "Invalid machine");
        std::string name, uuid, file;
        {
            // The values are copied out, so the registry and the other machines' files are read
            // without the mutex.
            std::lock_guard lock(m->data->mutex);
            if (m->data->registered)
                return krelSetError(KREL_E_OBJECT_IN_USE, "VirtualBox", "The machine is already registered");
            name = m->data->config.name;
            uuid = m->data->uuid;
            file = m->data->config.settingsFile;
        }
        std::vector<KrelRegistryEntry> entries;
        std::string error;
        if (krelReadRegistry(home(), &entries, &error) != 0)
            return krelSetError(KREL_E_FILE_ERROR, "VirtualBox", error);
        for (const KrelRegistryEntry& e : entries) {
            // Both the UUID and the name must be unique among the registered machines. The UUID
            // comes from the registry itself, but the name needs the other machine's file.
            if (e.uuid == uuid)
                return krelSetError(KREL_E_OBJECT_IN_USE, "VirtualBox",
                    "A machine with the UUID " + uuid + " is already registered ('" + e.settingsFile + "')");
            KrelMachineConfig other;
            // A file that cannot be read yields no name to compare and does not prevent the
            // registration.
            if (krelLoadMachineFile(e.settingsFile, &other, &error) == 0 && other.name == name)
                return krelSetError(KREL_E_OBJECT_IN_USE, "VirtualBox",
                    "A machine named '" + name + "' is already registered ('" + e.settingsFile + "')");
        }
        // The registry is written before the records change, so a failed write leaves them
        // unregistered.
        if (krelUpdateRegistry(home(), { uuid, file }, true, &error) != 0)
            return krelSetError(KREL_E_FILE_ERROR, "VirtualBox", error);
        std::shared_ptr<KrelMachineData> d = krelMachineData(uuid);
        {
            std::lock_guard lock(m->data->mutex);
            // The two are the same record when the machine object already uses the shared one, for
            // instance after Unregister. Locking d->mutex as well would then block the thread on
            // itself.
            if (d != m->data) {
                std::lock_guard dl(d->mutex);
                d->config = m->data->config;
                // Again a deep clone, so that the two records do not work on one document tree.
                d->config.doc = m->data->config.doc.cloneNode(true).toDocument();
                d->accessible = true;
            }
            m->data->registered = true;
        }
        // Taken after the block above has released both mutexes, so it also works when d and
        // m->data are the same record.
        std::lock_guard dl(d->mutex);
        d->registered = true;
        return KREL_S_OK;
    }

    KrelHresult OpenMedium(KrelConstBstr location, uint32_t deviceType, uint32_t accessMode,
        KrelBool forceNewUuid, IMedium** medium) override
    {
        std::string path = krelU8(location);
        if (KrelHresult hr = krelEnter("IVirtualBox::OpenMedium",
                path + " " + std::to_string(deviceType) + " " + std::to_string(accessMode) + " "
                    + std::to_string(forceNewUuid != 0)))
            return krelSetError(hr, "VirtualBox", "scripted failure");
        if (!medium)
            return KREL_E_POINTER;
        *medium = nullptr;
        if (deviceType != KREL_DEVICE_HARD_DISK)
            return krelSetError(KREL_E_INVALIDARG, "VirtualBox", "Only hard disk images are supported");
        if (accessMode != KREL_ACCESS_READ_ONLY && accessMode != KREL_ACCESS_READ_WRITE)
            return krelSetError(KREL_E_INVALIDARG, "VirtualBox", "Invalid access mode");
        // A new UUID is written into the image file, hence the demand for write access.
        if (forceNewUuid && accessMode != KREL_ACCESS_READ_WRITE)
            return krelSetError(KREL_E_INVALIDARG, "VirtualBox", "A new UUID needs read-write access");
        if (path.empty())
            return krelSetError(KREL_E_INVALIDARG, "VirtualBox", "Empty medium location");
        fs::path p(path);
        // Relative paths start at the home folder: with home "/h", "disks/../a.vdi" becomes
        // "/h/a.vdi". The path must be normalised because locations are compared as text, here and
        // in openedMedia; symbolic links are not resolved.
        if (p.is_relative())
            p = fs::path(home()) / p;
        path = p.lexically_normal().string();

        std::string uuid;
        int rc = krelDiskReadUuid(path, &uuid);
        if (rc == XERR_NOENT)
            return krelSetError(KREL_E_FILE_ERROR, "Medium",
                "Could not open the medium '" + path + "' (VERR_FILE_NOT_FOUND)");
        if (rc != 0)
            return krelSetError(KREL_E_FILE_ERROR, "Medium",
                "Could not open the medium '" + path + "': not a disk image (VERR_VD_IMAGE_CORRUPTED)");
        // Writing a fresh UUID is the way to open a copied image whose original is known. The
        // search for a duplicate is skipped, since the UUID has just been made.
        if (forceNewUuid) {
            uuid = krelNewUuid();
            if ((rc = krelDiskWriteUuid(path, uuid)) != 0)
                return krelSetError(KREL_E_FILE_ERROR, "Medium",
                    "Could not give the medium '" + path + "' a new UUID: " + std::strerror(rc));
        } else {
            const auto known = krelKnownMedia();
            auto it = known.find(uuid);
            // The same path may be opened repeatedly. The same UUID at another path is refused: if
            // "b.vdi" is a plain copy of the known "a.vdi", opening it fails unless a new UUID is
            // requested.
            if (it != known.end() && it->second != path)
                return krelSetError(KREL_E_OBJECT_IN_USE, "Medium",
                    "Cannot open the medium '" + path + "' with UUID " + uuid
                        + ": a medium with this UUID is already registered ('" + it->second + "')");
        }
        {
            KrelRuntime& rt = krelRt();
            std::lock_guard lock(rt.mutex);
            // krelKnownMedia reads this entry, so the medium's location can be found before a
            // machine's settings mention it.
            rt.openedMedia[path] = uuid;
        }
        *medium = new KrelMedium(uuid, path);
        return KREL_S_OK;
    }

private:
    // The data of a registered machine with its settings read afresh (unless
    // a session of this process holds it).
    static std::shared_ptr<KrelMachineData> refresh(const KrelRegistryEntry& e)
    {
        // The file is read before the record's mutex is taken, so other threads can use the record
        // during the disk access.
        std::shared_ptr<KrelMachineData> d = krelMachineData(e.uuid);
        KrelMachineConfig c;
        std::string error;
        const int rc = krelLoadMachineFile(e.settingsFile, &c, &error);
        std::lock_guard lock(d->mutex);
        d->registered = true;
        // The settings of a locked machine were loaded by LockMachine and are updated by
        // SaveSettings; the file just read is ignored for it.
        if (d->lockedHere)
            return d;
        // A readable file with a different UUID belongs to another machine and makes this one
        // inaccessible.
        d->accessible = rc == 0 && c.uuid == e.uuid;
        // An inaccessible machine keeps its older settings but takes the path from the registry,
        // so that a client can still ask which file is meant.
        if (d->accessible)
            d->config = std::move(c);
        else
            d->config.settingsFile = e.settingsFile;
        return d;
    }
};

// The entry object of the API. Each call makes a new VirtualBox or session object; what they have
// in common lies in the runtime and the machine records.
class KrelClient final : public KrelObject<IVirtualBoxClient> {
public:
    KrelHresult get_VirtualBox(IVirtualBox** virtualBox) override
    {
        if (KrelHresult hr = krelEnter("IVirtualBoxClient::get_VirtualBox"))
            return krelSetError(hr, "VirtualBoxClient", "scripted failure");
        if (!virtualBox)
            return KREL_E_POINTER;
        *virtualBox = new KrelVirtualBox;
        return KREL_S_OK;
    }
    KrelHresult get_Session(ISession** session) override
    {
        if (KrelHresult hr = krelEnter("IVirtualBoxClient::get_Session"))
            return krelSetError(hr, "VirtualBoxClient", "scripted failure");
        if (!session)
            return KREL_E_POINTER;
        *session = new KrelSession;
        return KREL_S_OK;
    }
};

} // namespace

// ---- client start --------------------------------------------------------------------------------

KrelHresult krelClientInitialize(const char*, IVirtualBoxClient** client)
{
    // Starts the client in a fixed order: script, class registration, home folder, registry file.
    // The client object is made after the last step that can fail, so a failure leaves the caller
    // with null.
    if (!client)
        return KREL_E_POINTER;
    *client = nullptr;
    // Loaded before the first krelEnter, so that a script can already make the start itself fail.
    krelLoadScriptFile();
    if (KrelHresult hr = krelEnter("Client::Initialize"))
        return hr;
    // An empty or absent class value is reported as a class that is not registered.
    if (xregReadString(XREG_HKEY_CLASSES_ROOT, KREL_CLIENT_CLASS_KEY, KREL_CLIENT_CLASS_VALUE, "").empty())
        return KREL_REGDB_E_CLASSNOTREG;
    // The environment variable comes first; without it the home is derived from the registry
    // value, so "/d" gives "/d/Engine/Manager". With neither there is no home and the start fails.
    std::string h = xprocGetEnv("VBOX_USER_HOME");
    if (h.empty()) {
        const std::string data
            = xregReadString(XREG_HKEY_LOCAL_MACHINE, "SOFTWARE\\KestraBox_vyn", "UserDefinedDir", "");
        if (!data.empty())
            h = (fs::path(data) / "Engine" / "Manager").string();
    }
    if (h.empty())
        return KREL_E_FAIL;
    std::string error;
    // The registry must exist before the home is published, since other calls read it from there.
    if (krelEnsureRegistry(h, &error) != 0)
        return KREL_E_FAIL;
    {
        KrelRuntime& rt = krelRt();
        std::lock_guard lock(rt.mutex);
        rt.home = h;
        rt.clientUp = true;
    }
    krelLog("client started, home " + h);
    *client = new KrelClient;
    return KREL_S_OK;
}

void krelClientUninitialize()
{
    // Just the flag is cleared: the home, the machine records and running machines stay as they
    // are.
    krelLog("client ended");
    KrelRuntime& rt = krelRt();
    std::lock_guard lock(rt.mutex);
    rt.clientUp = false;
}

// ---- test controls ---------------------------------------------------------------------------------

namespace {

// Finds the console of a started machine by name; a null name is treated as an empty one.
KrelConsole* findConsole(const char* name)
{
    KrelConsoles& c = consoles();
    std::lock_guard lock(c.mutex);
    auto it = c.byName.find(name ? name : "");
    if (it == c.byName.end())
        return nullptr;
    // The reference is added while the map's mutex is held, so that forget() cannot remove the
    // entry between the look-up and the AddRef. The caller has to release it.
    it->second->AddRef();
    return it->second;
}

} // namespace

KREL_EXPORT Simguest* krelTestGuest(const char* machineName)
{
    // The reference ends with this function, so the returned guest is not kept alive by it; it
    // lasts as long as the console keeps its KrelVm.
    KrelRef<KrelConsole> c(findConsole(machineName));
    return c.get() ? c->guest() : nullptr;
}

KREL_EXPORT int krelTestRaiseRuntimeError(const char* machineName, const char* id, int32_t fatal)
{
    // The reference keeps the console alive during the call, which for a fatal error powers the
    // machine down and takes it out of the map. -1 covers an unknown name as well as a machine in
    // the wrong state.
    KrelRef<KrelConsole> c(findConsole(machineName));
    return c.get() ? c->raiseRuntimeError(id ? id : "", fatal != 0) : -1;
}

KREL_EXPORT uint32_t krelTestMachineState(const char* machineName)
{
    // The machine of a session of this process first: machines of an
    // earlier session may have had the same name.
    KrelRuntime& rt = krelRt();
    // Held while the records' mutexes are taken one after another. Code that holds a record's
    // mutex must therefore not wait for this one.
    std::lock_guard lock(rt.mutex);
    uint32_t state = 0;
    for (const auto& [uuid, d] : rt.machines) {
        std::lock_guard dl(d->mutex);
        if (d->config.name != (machineName ? machineName : ""))
            continue;
        // A locked record settles the answer. If an older "box" is PoweredOff and the one a
        // session holds is Running, the result is Running.
        if (d->lockedHere)
            return d->state;
        // Without a locked record the last match in map order counts; 0 means that no record has
        // the name.
        state = d->state;
    }
    return state;
}
