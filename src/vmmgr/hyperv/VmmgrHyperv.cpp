// The Hyper-V back end: service binding, opening, starting and waiting.

#include "vmmgr/hyperv/VmmgrHyperv.h"

#include "vmmgr/hyperv/VmmgrHypervApi.h"

#include "conf/Conf.h"
#include "utl/UtlDirs.h"
#include "utl/UtlGuid.h"
#include "utl/UtlMachine.h"
#include "utl/UtlUuid.h"
#include "vmmgr/VmmgrBackend.h"
#include "xpl/Xfile.h"
#include "xpl/Xjson.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"
#include "xpl/Xstr.h"

#include <boost/json.hpp>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Filled by vmmgrHypervInit only when every entry point was found. The machine code calls through
// it without testing the pointers and relies on openMachine having checked vmmgrHypervAvailable
// first.
VmmgrHypervApi gApi;
// Set after gApi is filled, so a thread that reads true also sees the complete table.
std::atomic<bool> gAvailable { false };

constexpr const char* kPie64CmdLine = "earlyprintk=serial, keep idle=nomwait printk.devkmsg=on vmalloc=160M "
                                      "nosmap nosmep nospectre_v2 nospec_store_bypass_disable l1tf=off "
                                      "console=ttyS0 quiet kboandroid=pie64";
constexpr const char* kRvc64CmdLine
    = "earlyprintk=serial,keep idle=nomwait vmalloc=160M nosmap nosmep kboandroid=rvc64";
// Asked once the compute system is created; the answer is only logged.
constexpr const char16_t* kPropertyQuery
    = u" { \"PropertyTypes\": [\"Memory\", \"Statistics\", \"GuestConnection\"] }";
// A query without a filter, used for both the network and the endpoint.
constexpr const char16_t* kEmptyQuery = u"{}";
// The same name serves the template directly under Engine and the copy in each instance's folder.
constexpr const char* kInstanceFile = "HypervVm.json";

// Fn is deduced from the table's field, so the address is cast to the signature declared there. A
// missing entry point is logged and leaves null in the field.
template <typename Fn> bool resolveInto(const Xlib& lib, const char* name, Fn* out)
{
    *out = reinterpret_cast<Fn>(lib.resolve(name));
    if (!*out)
        XLOGE(XLOG_MOD_VMMGR, "vmmgrHypervInit: {} has no entry point {}", lib.path(), name);
    return *out != nullptr;
}

// Holds the template file, one folder per instance and one per Android image.
fs::path engineDir() { return utlDataDir() / "Engine"; }

// An instance name becomes one folder name under Engine.
bool plainInstanceName(const std::string& name)
{
    // An empty name or "." would make Engine itself the instance folder, and
    // vmmgrHypervDeleteInstance would then remove everything in it. A separator or ".." would lead
    // to another folder.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos
        && name.find('\0') == std::string::npos;
}

// Throws the type the file functions throw, so callers handle a bad name like any other file
// error; operation becomes part of the message.
void requirePlainInstanceName(const std::string& name, const char* operation)
{
    if (!plainInstanceName(name))
        throw fs::filesystem_error(
            operation, fs::path(name), std::make_error_code(std::errc::invalid_argument));
}

// The Android image of an instance: its name up to the first "_".
std::string imageOf(const std::string& instance) { return xstrTrim(instance.substr(0, instance.find('_'))); }

// rfind from position 0 can match only at the start: "Pie64_1" gives 0 for "Pie64", while
// "MyPie64" gives npos without a search through the rest.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Throws when the key is absent or holds something other than an object, so a damaged instance
// file ends the operation instead of being filled in.
boost::json::object& objectAt(boost::json::object& o, std::string_view key) { return o.at(key).as_object(); }

// Replaces a string that is already there. A key missing from the file throws and is not added.
void setString(boost::json::object& o, std::string_view key, const std::string& value)
{
    o.at(key).as_string() = value;
}

// Copies byte for byte, which keeps the GUID only while both structures lay out their fields
// alike; the assertion checks their sizes.
HcsGuid toHcsGuid(const UtlGuid& g)
{
    HcsGuid out;
    static_assert(sizeof(out) == sizeof(g));
    std::memcpy(&out, &g, sizeof(out));
    return out;
}

// The services take their JSON settings as UTF-16 text.
std::u16string compactWide(const boost::json::value& v) { return xstrToWide(boost::json::serialize(v)); }

// An operation of the compute service, closed when it goes.
class Operation {
public:
    // Created without a callback: completion is collected with waitForOperationResult. Creation
    // can fail, so users test get() for null before they pass it on.
    Operation()
        : mOp(gApi.createOperation(nullptr, nullptr))
    {
    }
    ~Operation()
    {
        if (mOp)
            gApi.closeOperation(mOp);
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    HcsOperation get() const { return mOp; }

private:
    HcsOperation mOp;
};

// Copies the instance's template file to Engine/<target> and gives it an
// endpoint of its own.
void copyInstanceFile(const fs::path& from, const std::string& target)
{
    const fs::path dir = engineDir() / target;
    // True only when a folder was really created, which decides below whether a failed copy may
    // remove it.
    const bool made = fs::create_directories(dir);
    const fs::path to = dir / kInstanceFile;
    if (const int err = xfileCopy(from.string(), to.string()); err != 0) {
        // A folder made for the copy goes with it; one that holds files stays.
        std::error_code ec;
        // Removes the folder only if it is empty. Its own error is dropped so that the copy's
        // error is the one reported.
        if (made)
            fs::remove(dir, ec);
        throw fs::filesystem_error("copy", from, to, std::error_code(err, std::generic_category()));
    }
    boost::json::value doc = xjsonReadFromFile(to.string());
    // configureHcnEndpoint deletes whatever endpoint exists under the instance's id. With a shared
    // id, starting one instance would take the network from another.
    UtlGuid id;
    utlGenerateUuid(id);
    boost::json::object& devices
        = objectAt(objectAt(objectAt(doc.as_object(), "HcsSystem"), "VirtualMachine"), "Devices");
    setString(objectAt(objectAt(devices, "NetworkAdapters"), "default"), "EndpointId", utlUuidToString(id));
    xjsonWriteToFile(doc, to.string());
}

} // namespace

// ---- process-wide --------------------------------------------------------------------------

const VmmgrHypervApi& vmmgrHypervApi() { return gApi; }

bool vmmgrHypervAvailable() { return gAvailable.load(); }

// Loads the three service libraries and resolves into a local table, which is published only when
// complete. After a failure the back end stays unavailable and openMachine throws.
void vmmgrHypervInit()
{
    // Withdrawn first, so a repeated init that fails does not leave the earlier answer standing.
    gAvailable = false;
    // Loaded libraries stay loaded for the process, whatever becomes of these objects.
    Xlib core(HCS_COMPUTE_CORE_DLL);
    Xlib network(HCS_COMPUTE_NETWORK_DLL);
    Xlib hdv(HCS_DEVICE_HOST_DLL);
    if (!core.isLoaded() || !network.isLoaded() || !hdv.isLoaded()) {
        XLOGI(XLOG_MOD_VMMGR, "vmmgrHypervInit: the Hyper-V services are not available");
        return;
    }
    VmmgrHypervApi api;
    // &= does not stop at the first failure, so one run logs every entry point that is missing.
    bool ok = true;
    ok &= resolveInto(core, "HcsCreateOperation", &api.createOperation);
    ok &= resolveInto(core, "HcsCloseOperation", &api.closeOperation);
    ok &= resolveInto(core, "HcsWaitForOperationResult", &api.waitForOperationResult);
    ok &= resolveInto(core, "HcsOpenComputeSystem", &api.openComputeSystem);
    ok &= resolveInto(core, "HcsCreateComputeSystem", &api.createComputeSystem);
    ok &= resolveInto(core, "HcsStartComputeSystem", &api.startComputeSystem);
    ok &= resolveInto(core, "HcsTerminateComputeSystem", &api.terminateComputeSystem);
    ok &= resolveInto(core, "HcsGetComputeSystemProperties", &api.getComputeSystemProperties);
    ok &= resolveInto(core, "HcsSetComputeSystemCallback", &api.setComputeSystemCallback);
    ok &= resolveInto(core, "HcsCloseComputeSystem", &api.closeComputeSystem);
    ok &= resolveInto(network, "HcnOpenNetwork", &api.openNetwork);
    ok &= resolveInto(network, "HcnCreateNetwork", &api.createNetwork);
    ok &= resolveInto(network, "HcnQueryNetworkProperties", &api.queryNetworkProperties);
    ok &= resolveInto(network, "HcnCloseNetwork", &api.closeNetwork);
    ok &= resolveInto(network, "HcnDeleteEndpoint", &api.deleteEndpoint);
    ok &= resolveInto(network, "HcnCreateEndpoint", &api.createEndpoint);
    ok &= resolveInto(network, "HcnQueryEndpointProperties", &api.queryEndpointProperties);
    ok &= resolveInto(network, "HcnCloseEndpoint", &api.closeEndpoint);
    ok &= resolveInto(hdv, "HdvInitializeDeviceHost", &api.initializeDeviceHost);
    ok &= resolveInto(hdv, "HdvTeardownDeviceHost", &api.teardownDeviceHost);
    ok &= resolveInto(hdv, "HdvCreateDeviceInstance", &api.createDeviceInstance);
    ok &= resolveInto(hdv, "HdvCreateGuestMemoryAperture", &api.createGuestMemoryAperture);
    ok &= resolveInto(hdv, "HdvDestroyGuestMemoryAperture", &api.destroyGuestMemoryAperture);
    ok &= resolveInto(hdv, "HdvDeliverGuestInterrupt", &api.deliverGuestInterrupt);
    // A library without one of its entry points is treated as absent.
    if (!ok) {
        XLOGE(XLOG_MOD_VMMGR, "vmmgrHypervInit: the Hyper-V services are incomplete and not used");
        return;
    }
    // The table must be in place before the flag goes up, because readers of the flag go on to use
    // the table.
    gApi = api;
    gAvailable = true;
    XLOGI(XLOG_MOD_VMMGR, "vmmgrHypervInit: the Hyper-V services are available");
}

// Nothing to undo here: the libraries stay loaded, and each machine closes its own handles.
void vmmgrHypervFini() { }

// Hands the back end to the manager as a table of functions, with small adapters where the
// signatures differ.
int vmmgrHypervRegister()
{
    VmmgrBackend b;
    b.name = VMMGR_BACKEND_HYPERV;
    b.init = vmmgrHypervInit;
    b.fini = vmmgrHypervFini;
    b.create = []() -> std::unique_ptr<VmmgrHypervisor> { return std::make_unique<VmmgrHypervisorHyperv>(); };
    // The third argument has no effect in this back end: a clone is made the same way for either
    // value.
    b.createInstance = [](const std::string& source, const std::string& target, bool) {
        vmmgrHypervCloneInstance(source, target);
    };
    b.createInstanceForNewImage = vmmgrHypervCreateInstanceForNewImage;
    // Reports 0 on success; a failure leaves as an exception from the delete itself.
    b.deleteInstance = [](const std::string& instance) {
        vmmgrHypervDeleteInstance(instance);
        return 0;
    };
    return vmmgrRegisterBackend(b);
}

std::string VmmgrHypervText::utf8() const
{
    // A call that left no text gives an empty string, so error lines can print it without a test.
    return mText ? xstrToUtf8(std::u16string(mText)) : std::string();
}

// ---- instance files ---------------------------------------------------------------------------

void vmmgrHypervCreateInstanceForNewImage(const std::string& instance)
{
    requirePlainInstanceName(instance, "copy");
    // A new instance starts from the template directly under Engine, not from another instance.
    copyInstanceFile(engineDir() / kInstanceFile, instance);
}

// Copies only the instance file, no disks. The copy still names the source's data disk and pipe
// until configureMachineJson rewrites them when the target starts.
void vmmgrHypervCloneInstance(const std::string& source, const std::string& target)
{
    requirePlainInstanceName(source, "copy");
    requirePlainInstanceName(target, "copy");
    copyInstanceFile(engineDir() / source / kInstanceFile, target);
}

void vmmgrHypervDeleteInstance(const std::string& instance)
{
    requirePlainInstanceName(instance, "remove_all");
    // An instance folder that does not exist is not an error: remove_all then removes nothing.
    fs::remove_all(engineDir() / instance);
}

// ---- hypervisor --------------------------------------------------------------------------------

std::string VmmgrHypervisorHyperv::name() const { return VMMGR_BACKEND_HYPERV; }

// Only reads and checks the instance file; the compute service is first called in start.
std::unique_ptr<VmmgrMachine> VmmgrHypervisorHyperv::openMachine(std::string instanceName)
{
    if (!vmmgrHypervAvailable())
        VMMGR_THROW(VmmgrHypervisorInitFailed);
    boost::json::value doc;
    // Whatever goes wrong with the name or the file reaches the caller as VmmgrMachineOpenFailed,
    // with the cause in the log.
    try {
        requirePlainInstanceName(instanceName, "open");
        doc = xjsonReadFromFile((engineDir() / instanceName / kInstanceFile).string());
        // The configure steps treat the document as an object, so any other JSON value is refused
        // here.
        if (!doc.is_object())
            throw XjsonParseError("HypervVm.json does not hold a JSON object");
    } catch (const std::exception& e) {
        XLOGI(XLOG_MOD_VMMGR, "{}: Exception occured: {}", "openMachine", e.what());
        VMMGR_THROW(VmmgrMachineOpenFailed);
    }
    return std::make_unique<VmmgrMachineHyperv>(std::move(doc), std::move(instanceName));
}

// ---- machine ------------------------------------------------------------------------------------

VmmgrMachineHyperv::VmmgrMachineHyperv(boost::json::value document, std::string instanceName)
    : mDocument(std::make_unique<boost::json::value>(std::move(document)))
    , mInstanceName(std::move(instanceName))
{
}

// Lets go in the reverse of the order in which start acquires: device host, system, endpoint,
// network. Each handle is tested because start may have thrown at any step.
VmmgrMachineHyperv::~VmmgrMachineHyperv()
{
    if (mHost)
        gApi.teardownDeviceHost(mHost);
    // No event arrives after the handle is closed, so the latch may go.
    if (mSystem)
        gApi.closeComputeSystem(mSystem);
    if (mEndpoint)
        gApi.closeEndpoint(mEndpoint);
    if (mNetwork)
        gApi.closeNetwork(mNetwork);
}

// Depends only on the instance name, which is how configureHcsSystem finds a system left from an
// earlier run.
std::string VmmgrMachineHyperv::computeSystemId() const { return mInstanceName + VMMGR_HYPERV_ID_SUFFIX; }

// The order matters: the document must be complete before the services get parts of it, the
// endpoint is created on the open network, and the system refers to that endpoint by its id. The
// guest runs only after the last step. A step that fails throws, and the handles gained so far are
// left to the destructor.
void VmmgrMachineHyperv::start()
{
    configureMachineJson();
    configureHcnNetwork();
    configureHcnEndpoint();
    configureHcsSystem();
    configureHdvHost();
    startHcsSystem();
}

// Fills the instance's own values into the document and saves it. The later steps read the same
// document in memory, so the file and the started machine agree.
void VmmgrMachineHyperv::configureMachineJson()
{
    const int32_t cpus = confGetInstanceI32("cpus");
    const int32_t ram = confGetInstanceI32("ram");

    boost::json::object& hcs = objectAt(mDocument->as_object(), "HcsSystem");
    setString(hcs, "Owner", computeSystemId());

    boost::json::object& vm = objectAt(hcs, "VirtualMachine");
    boost::json::object& topology = objectAt(vm, "ComputeTopology");
    // Guest memory goes in whole 2 MB pages: an odd size goes up by 1 MB.
    const int64_t sizeMb = static_cast<int64_t>(ram) + ram % 2;
    // Assigned in place: the entry must already exist and hold an integer, otherwise this throws.
    objectAt(topology, "Memory").at("SizeInMB").as_int64() = sizeMb;
    objectAt(topology, "Processor").at("Count").as_int64() = cpus;
    XLOGI(XLOG_MOD_VMMGR, "Successfully set CPU {} and RAM {} MBs", cpus, sizeMb);

    // For "Pie64_2" this is Engine/Pie64, so the instances of one image share its kernel, initrd
    // and root disk.
    const fs::path image = engineDir() / imageOf(mInstanceName);
    boost::json::object& kernel = objectAt(objectAt(vm, "Chipset"), "LinuxKernelDirect");
    setString(kernel, "KernelFilePath", (image / "bzImage_hyperv").string());
    setString(kernel, "InitRdPath", (image / "initrd_hyperv.img").string());
    // An instance of another image keeps the command line its file already has.
    if (startsWith(mInstanceName, "Pie64")) {
        XLOGI(XLOG_MOD_VMMGR, "set {} KernelCmdLine", mInstanceName);
        setString(kernel, "KernelCmdLine", kPie64CmdLine);
    } else if (startsWith(mInstanceName, "Rvc64")) {
        XLOGI(XLOG_MOD_VMMGR, "set {} KernelCmdLine", mInstanceName);
        setString(kernel, "KernelCmdLine", kRvc64CmdLine);
    }

    boost::json::object& devices = objectAt(vm, "Devices");
    // Carries the instance name, so machines running side by side do not meet on one pipe:
    // "Pie64_1" gives kbo_Pie64_1_serial and the suffix.
    setString(objectAt(objectAt(devices, "ComPorts"), "0"), "NamedPipe",
        "\\\\.\\pipe\\kbo_" + mInstanceName + "_serial" + VMMGR_HYPERV_ID_SUFFIX);
    boost::json::object& attachments
        = objectAt(objectAt(objectAt(devices, "Scsi"), "Boot Disk Controller"), "Attachments");
    // Attachment 0 is the image's root disk; attachment 1 below is the data disk from the
    // instance's own folder.
    setString(objectAt(attachments, "0"), "Path", (image / "Root.vhd").string());
    const fs::path instanceDir = engineDir() / mInstanceName;
    // Data.vhdx is preferred when both exist. When neither does, the path names Data.vhd.
    const fs::path dataDisk
        = fs::exists(instanceDir / "Data.vhdx") ? instanceDir / "Data.vhdx" : instanceDir / "Data.vhd";
    setString(objectAt(attachments, "1"), "Path", dataDisk.string());

    // Shares are matched by name, and one with another name keeps its path. Unlike setString, the
    // assignment adds Path where the file has none.
    for (boost::json::value& item : objectAt(devices, "Plan9").at("Shares").as_array()) {
        boost::json::object& share = item.as_object();
        const std::string_view name = share.at("Name").as_string();
        if (name == "Documents")
            share["Path"] = utlGetDocumentsDirUtf8();
        else if (name == "Pictures")
            share["Path"] = utlGetPicturesDirUtf8();
        else if (name == "KboSharedFolder")
            share["Path"] = (utlDataDir() / "Engine" / "UserData" / "SharedFolder").string();
    }

    xjsonWriteToFile(*mDocument, (instanceDir / kInstanceFile).string());
}

// Opens the network under the id from the document, or creates it on first use. copyInstanceFile
// leaves that id alone, so instances made from one template share one network.
void VmmgrMachineHyperv::configureHcnNetwork()
{
    static constexpr const char* step = "configureHcnNetwork";
    const boost::json::object& network = mDocument->as_object().at("HcnNetwork").as_object();
    const std::string idText(network.at("ID").as_string());
    UtlGuid uuid;
    if (!utlTryStringToUuid(idText, uuid)) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Failed to parse Network guid: {}", step, idText);
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    const HcsGuid id = toHcsGuid(uuid);
    // A handle left from an earlier start of this object is closed first, or it would be lost when
    // the open overwrites it.
    if (mNetwork) {
        gApi.closeNetwork(mNetwork);
        mNetwork = nullptr;
    }
    VmmgrHypervText err;
    HcsResult r = gApi.openNetwork(&id, &mNetwork, err.out());
    // Only "not found" leads to a creation. Any other result but success ends the start with an
    // exception of its own, so the player can tell it from a failed creation.
    if (r == HCN_E_NETWORK_NOT_FOUND) {
        const std::u16string settings = compactWide(network);
        r = gApi.createNetwork(&id, settings.c_str(), &mNetwork, err.out());
        if (r < 0) {
            XLOGE(XLOG_MOD_VMMGR, "{}: Failed to create network: result {} errStr {}", step, r, err.utf8());
            VMMGR_THROW(VmmgrMachineStartFailed);
        }
    } else if (r != HCS_S_OK) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Failed to open network: result {} errStr {}", step, r, err.utf8());
        VMMGR_THROW(VmmgrMachineStartOpenNetworkFailed);
    }

    VmmgrHypervText props;
    // The answer is only logged, yet a failed query or an answer that is not JSON still ends the
    // start.
    r = gApi.queryNetworkProperties(mNetwork, kEmptyQuery, props.out(), err.out());
    if (r < 0) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Failed to query network properties: result {} errStr {}", step, r,
            err.utf8());
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    boost::system::error_code ec;
    const boost::json::value answer = xjsonParse(props.utf8(), ec);
    if (ec) {
        XLOGE(XLOG_MOD_VMMGR, "{}: network properties are not JSON: {}", step, props.utf8());
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    XLOGI(XLOG_MOD_VMMGR, "HcnNetwork Properties returned {}", boost::json::serialize(answer));
}

// Replaces the instance's endpoint with a fresh one, then reads back what the service assigned and
// puts it into the configuration. Needs mNetwork from configureHcnNetwork.
void VmmgrMachineHyperv::configureHcnEndpoint()
{
    static constexpr const char* step = "configureHcnEndpoint";
    const boost::json::object& root = mDocument->as_object();
    const boost::json::object& adapter = root.at("HcsSystem")
                                             .as_object()
                                             .at("VirtualMachine")
                                             .as_object()
                                             .at("Devices")
                                             .as_object()
                                             .at("NetworkAdapters")
                                             .as_object()
                                             .at("default")
                                             .as_object();
    const std::string idText(adapter.at("EndpointId").as_string());
    UtlGuid uuid;
    if (!utlTryStringToUuid(idText, uuid)) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Failed to parse Endpoint guid: {}", step, idText);
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    const HcsGuid id = toHcsGuid(uuid);

    // An endpoint of an earlier run is replaced.
    VmmgrHypervText err;
    HcsResult r = gApi.deleteEndpoint(&id, err.out());
    // Not found is the ordinary answer when no earlier run left an endpoint.
    if (r != HCS_S_OK && r != HCN_E_ENDPOINT_NOT_FOUND) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Failed to delete an existing endpoint: result {} errStr {}", step, r,
            err.utf8());
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    if (mEndpoint) {
        gApi.closeEndpoint(mEndpoint);
        mEndpoint = nullptr;
    }
    // The settings come from the document's HcnEndpoint part, while the id comes from the adapter
    // entry, so the system later finds this endpoint by that id.
    const std::u16string settings = compactWide(root.at("HcnEndpoint"));
    r = gApi.createEndpoint(mNetwork, &id, settings.c_str(), &mEndpoint, err.out());
    if (r < 0) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Failed to create an endpoint: result {} errStr {}", step, r, err.utf8());
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    VmmgrHypervText props;
    r = gApi.queryEndpointProperties(mEndpoint, kEmptyQuery, props.out(), err.out());
    if (r < 0) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Failed to query endpoint properties: result {} errStr {}", step, r,
            err.utf8());
        VMMGR_THROW(VmmgrMachineStartFailed);
    }

    // What the endpoint answers is the service's text: one that is not what
    // it should be fails the start with its reason.
    int64_t adbPort = -1;
    std::string dns, address, gateway;
    int64_t prefixLength = 0;
    // Keeps the parser's message so that it can be logged together with the raw answer.
    std::string unusable;
    try {
        const boost::json::value answer = xjsonParse(props.utf8());
        XLOGI(XLOG_MOD_VMMGR, "HcnEndpoint Properties returned {}", boost::json::serialize(answer));
        const boost::json::object& p = answer.as_object();
        for (const boost::json::value& item : p.at("Policies").as_array()) {
            const boost::json::object& policy = item.as_object();
            // Other policy types are passed over before their ports are read: at() would throw on
            // one without an InternalPort and spoil the whole answer.
            if (policy.at("Type").as_string() != "NAT")
                continue;
            if (policy.at("InternalPort").to_number<int64_t>() == VMMGR_HYPERV_ADB_PORT)
                adbPort = policy.at("ExternalPort").to_number<int64_t>(); // the last one wins
        }
        const std::string_view servers = p.at("DNSServerList").as_string();
        // Keeps the first server of the list: "a,b" gives "a". Without a comma find returns npos,
        // and the whole text is kept.
        dns = std::string(servers.substr(0, servers.find(',')));
        address = std::string(p.at("IPAddress").as_string());
        gateway = std::string(p.at("GatewayAddress").as_string());
        prefixLength = p.at("PrefixLength").to_number<int64_t>();
    } catch (const std::exception& e) {
        unusable = e.what();
    }
    if (!unusable.empty()) {
        XLOGE(XLOG_MOD_VMMGR, "{}: unusable endpoint properties ({}): {}", step, unusable, props.utf8());
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    if (adbPort < 0) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Failed to find external adb port", step);
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    // Written only after the whole answer has been read and a port found, so an unusable answer
    // leaves the earlier values alone. The commit follows in configureHcsSystem.
    confSetString("kbo.dns_server2", dns);
    confSetInstanceI32("status.adb_port", static_cast<int32_t>(adbPort));
    confSetInstanceString("status.ip_guest_addr", address);
    confSetInstanceString("status.ip_gateway_addr", gateway);
    confSetInstanceI64("status.ip_addr_prefix_len", prefixLength);
}

// Clears away a system left under this id, creates the new one from the document, attaches the
// end-of-system callback and commits the status values. The guest does not run yet.
void VmmgrMachineHyperv::configureHcsSystem()
{
    static constexpr const char* step = "configureHcsSystem";
    // One operation serves the terminate, the create and the query in turn. Each is waited for
    // before the next begins, since an operation tracks one call at a time.
    Operation op;
    if (!op.get()) {
        XLOGE(XLOG_MOD_VMMGR, "{}: HcsCreateOperation failed", step);
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    const std::u16string id = xstrToWide(computeSystemId());
    if (mSystem) {
        gApi.closeComputeSystem(mSystem);
        mSystem = nullptr;
    }
    VmmgrHypervText result;
    if (gApi.openComputeSystem(id.c_str(), HCS_GENERIC_ALL, &mSystem) == HCS_S_OK && mSystem) {
        // A machine of this instance from an earlier run still runs.
        XLOGI(XLOG_MOD_VMMGR,
            "A virtual machine or container with the specified identifier already exists. "
            "Terminating!!!");
        gApi.terminateComputeSystem(mSystem, op.get(), nullptr);
        // The old system must be gone before one with the same id can be created, so this waits
        // without a time limit.
        const HcsResult r = gApi.waitForOperationResult(op.get(), HCS_INFINITE, result.out());
        // Closed before the result is examined, so the handle is released on both paths.
        gApi.closeComputeSystem(mSystem);
        mSystem = nullptr;
        if (r < 0) {
            XLOGE(XLOG_MOD_VMMGR,
                "{}: Wait for operation result for compute terminate failed!: result {} errStr {}", step, r,
                result.utf8());
            VMMGR_THROW(VmmgrMachineStartFailed);
        }
    }
    // A failed open may leave the handle undefined; the destructor relies on null meaning that
    // there is nothing to close.
    mSystem = nullptr;

    const std::u16string configuration = compactWide(mDocument->as_object().at("HcsSystem"));
    // Success here only means that the creation has begun; the wait below gives the real result
    // and the service's error text.
    HcsResult r = gApi.createComputeSystem(id.c_str(), configuration.c_str(), op.get(), nullptr, &mSystem);
    if (r < 0) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Failed to create compute system: result {}", step, r);
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    r = gApi.waitForOperationResult(op.get(), HCS_INFINITE, result.out());
    if (r < 0) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Wait for operation result for compute create failed!: result {} errStr {}",
            step, r, result.utf8());
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    // The latch hears of the system's end from now on, so that an end that
    // comes before waitForFinish is not missed.
    r = gApi.setComputeSystemCallback(mSystem, HCS_EVENT_OPTION_NONE, &mLatch, vmmgrHypervOnSystemEvent);
    if (r < 0) {
        XLOGE(XLOG_MOD_VMMGR, "{}: HcsSetComputeSystemCallback failed: result {}", step, r);
        VMMGR_THROW(VmmgrMachineStartFailed);
    }

    r = gApi.getComputeSystemProperties(mSystem, op.get(), kPropertyQuery);
    if (r < 0) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Failed to get compute system properties", step);
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    // The same text holder now receives the properties, which are logged below.
    r = gApi.waitForOperationResult(op.get(), HCS_INFINITE, result.out());
    if (r < 0) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Wait for operation result failed!, result {}", step, r);
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    XLOGI(XLOG_MOD_VMMGR, "HcsProperties -> {}", result.utf8());

    // Published for other readers of the configuration; the machine's own document does not use
    // it.
    const bool ssse3 = utlIsSsse3Supported() != 0;
    confSetBool("kbo.status.ssse3_available", ssse3);
    XLOGI(XLOG_MOD_VMMGR, "SSSE3 supported = {}", ssse3);
    confSetBool("kbo.status.raw_mode", false);
    // A failed commit is only a warning: the start goes on with the values already set.
    if (const int rc = confCommit(); rc != 0)
        XLOGW(XLOG_MOD_VMMGR, "{}: committing the configuration failed: {}", step, rc);
}

// Sets the created system running. It returns once the service reports the start done, which says
// nothing of how far the guest has booted.
void VmmgrMachineHyperv::startHcsSystem()
{
    static constexpr const char* step = "startHcsSystem";
    Operation op;
    if (!op.get()) {
        XLOGE(XLOG_MOD_VMMGR, "{}: HcsCreateOperation failed", step);
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    // Works like the creation: an immediate error is caught here, a later one by the wait.
    HcsResult r = gApi.startComputeSystem(mSystem, op.get(), nullptr);
    if (r < 0) {
        XLOGE(XLOG_MOD_VMMGR, "{}: HcsStartComputeSystem failed: result {}", step, r);
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    VmmgrHypervText result;
    r = gApi.waitForOperationResult(op.get(), HCS_INFINITE, result.out());
    if (r < 0) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Wait for operation result for compute start failed: result {} errStr {}",
            step, r, result.utf8());
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
}

// Blocks until the system has ended. The result is 0 in both cases and does not tell how the guest
// ended.
int32_t VmmgrMachineHyperv::waitForFinish()
{
    // Without a system no event would ever count the latch down, and the wait would not return.
    if (!mSystem) {
        XLOGW(XLOG_MOD_VMMGR, "waitForFinish: the machine of {} was not started", mInstanceName);
        return 0;
    }
    // Returns at once when the end came before this call, since the count stays at 0.
    mLatch.wait();
    return 0;
}

// ---- events ------------------------------------------------------------------------------------

void VmmgrHypervLatch::countDown()
{
    std::lock_guard lock(mMutex);
    // An exit and a service disconnect may both arrive. From 1 the first brings the count to 0 and
    // wakes the waiters; the second changes nothing, where a count of -1 would keep wait from
    // finishing.
    if (mCount > 0 && --mCount == 0)
        mCond.notify_all();
}

void VmmgrHypervLatch::wait()
{
    std::unique_lock lock(mMutex);
    // The condition is tested before sleeping and after each wake-up, so neither an earlier
    // countdown nor a spurious wake-up misleads it.
    mCond.wait(lock, [this] { return mCount == 0; });
}

// Asks without blocking; the lock is needed because the service's thread changes the count.
bool VmmgrHypervLatch::done()
{
    std::lock_guard lock(mMutex);
    return mCount == 0;
}

// Called by the compute service with the latch that configureHcsSystem registered as context, so
// the latch must outlive the system handle.
void vmmgrHypervOnSystemEvent(HcsEvent* event, void* context)
{
    if (!event || !context)
        return;
    XLOGD(XLOG_MOD_VMMGR, "vmmgrHypervOnSystemEvent: type {:#x}", event->type);
    // Losing the service counts as the end too: no exit event can follow it, and waitForFinish
    // would otherwise wait for good. Other events are only logged.
    if (event->type == HCS_EVENT_SYSTEM_EXITED || event->type == HCS_EVENT_SERVICE_DISCONNECT)
        static_cast<VmmgrHypervLatch*>(context)->countDown();
}
