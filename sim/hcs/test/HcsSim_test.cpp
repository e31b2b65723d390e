// The compute-service stand-in, driven through its entry points the way the
// back end drives it, with the test controls for what the back end cannot see.

#include "hcs/HcsPipe.h"
#include "hcs/HcsSim.h"
#include "hcs/sim/HcsSimEntry.h"

#include "simvm/SimvmMachine.h"
#include "testkit/KboTest.h"
#include "xpl/Xlib.h"
#include "xpl/Xroot.h"
#include "xpl/Xstr.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Upper limit, in milliseconds, for each hcsSimDrainEvents call. The callers assert its result, so
// running out of time ends the test before an unfinished count is read.
constexpr int kWaitMs = 10000;

std::u16string wide(const std::string& s) { return xstrToWide(s); }

// Consumes a text handed out by the services: the copy is made before the free, and the caller's
// pointer must not be used afterwards. Null becomes an empty string, so a result without a
// document needs no special case.
std::string take(char16_t* text)
{
    std::string out = text ? xstrToUtf8(std::u16string(text)) : std::string();
    hcsLocalFree(text);
    return out;
}

// Only the first field varies, so two ids are equal exactly when their n is equal. The fixed bytes
// have to agree with the literal tail in guidText().
HcsGuid guid(uint32_t n) { return HcsGuid { n, 0x1111, 0x2222, { 0x33, 0x44, 1, 2, 3, 4, 5, 6 } }; }

// The text form of guid(n), for comparing with what the test controls and the journal report. For
// n = 7 it is 00000007-1111-2222-3344-010203040506: lower case, zero-padded, without braces.
std::string guidText(uint32_t n)
{
    // The text is 36 characters plus the terminator, 37 bytes in all.
    char buf[40];
    std::snprintf(buf, sizeof(buf), "%08x-1111-2222-3344-010203040506", n);
    return buf;
}

// Builds the smallest configuration these tests need; only memory size and pipe vary. A test that
// creates a second machine beside a living one passes a pipe name of its own.
std::string vmDocument(int64_t memoryMb, const std::string& pipe = "\\\\.\\pipe\\kbo_test_serial")
{
    // The doubled braces matter: Boost.JSON makes an object only from a list whose elements are
    // all pairs led by a string. With one brace level less, the processor entry would become the
    // array ["Count", 2].
    boost::json::object doc = {
        { "Owner", "test" },
        { "VirtualMachine",
            { { "ComputeTopology",
                  { { "Memory", { { "SizeInMB", memoryMb } } }, { "Processor", { { "Count", 2 } } } } },
                { "Devices", { { "ComPorts", { { "0", { { "NamedPipe", pipe } } } } } } } } },
    };
    return boost::json::serialize(doc);
}

// Runs each test against a freshly reset process-wide state, with one reusable operation and a
// list of system handles to close. Tests go through create() and wait() when they want a call and
// its result together, and use the entry points directly when the two must be told apart.
class HcsSimTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The state belongs to the process, so whatever an earlier test left must go first. The
        // guest factory is installed afterwards, so that the reset cannot undo it.
        hcsSimReset();
        // An idle guest: these tests make the guest's accesses themselves.
        hcsSimSetGuestFactory([](SimvmMachine&, const std::string&) { return std::shared_ptr<void>(); });
    }
    void TearDown() override
    {
        // Handles and the operation are closed while the state they refer to still exists; the
        // reset comes last because it discards the systems.
        for (HcsSystem h : handles_)
            hcsEntryCloseComputeSystem(h);
        if (op_)
            hcsEntryCloseOperation(op_);
        hcsSimReset();
    }

    // Created on first use and then shared by all calls of the test. Since it holds one call at a
    // time, each result must be collected with wait() before the next call starts.
    HcsOperation op()
    {
        if (!op_)
            op_ = hcsEntryCreateOperation(nullptr, nullptr);
        return op_;
    }

    // The result of the operation's call, and its document.
    HcsResult wait(std::string* document = nullptr)
    {
        // The document is always fetched and freed through take(), even when the caller passes
        // null and does not want it.
        char16_t* doc = nullptr;
        const HcsResult r = hcsEntryWaitForOperationResult(op(), HCS_INFINITE, &doc);
        const std::string text = take(doc);
        if (document)
            *document = text;
        return r;
    }

    // Joins the two places where a creation can fail into one result. Any handle that comes back
    // is recorded for TearDown, whatever the result was.
    HcsSystem create(const std::string& id, const std::string& document, HcsResult* result)
    {
        HcsSystem h = nullptr;
        // A negative code means the call was refused, and that code is the answer. Only an
        // accepted call has a result to wait for.
        const HcsResult call
            = hcsEntryCreateComputeSystem(wide(id).c_str(), wide(document).c_str(), op(), nullptr, &h);
        *result = call < 0 ? call : wait();
        if (h)
            handles_.push_back(h);
        return h;
    }

    HcsOperation op_ = nullptr;
    // Closed in TearDown. A test that closes one of these itself must also remove it from the
    // list, or it would be closed twice.
    std::vector<HcsSystem> handles_;
};

TEST(HcsPipe, NamesMapIntoThePipesFolder)
{
    const std::string dir = xplRunSubDir("pipes").string();
    // The accepted rows show that slash direction and the case of "pipe" do not matter. The
    // refused ones have no usable name, would lead out of the folder or into a subfolder, name
    // another server, or lack the pipe prefix.
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        { "\\\\.\\pipe\\kbo_Pie64_serial_vyn", true },
        { "//./PIPE/kbo_x", true },
        { "\\\\.\\pipe\\", false },
        { "\\\\.\\pipe\\..", false },
        { "\\\\.\\pipe\\a\\b", false },
        { "\\\\.\\pipe\\a/b", false },
        { "\\\\server\\pipe\\x", false },
        { "kbo_x", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = hcsPipePath(c.name);
        EXPECT_EQ(!path.empty(), c.ok);
        if (c.ok) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test. Both accepted names begin with kbo_, which is why that can be part of
            // the prefix.
            EXPECT_EQ(path.rfind(dir + "/kbo_", 0), 0u) << path;
        }
    }
}

TEST(HcsServices, EveryEntryPointIsExportedByItsLibrary)
{
    const struct {
        const char* lib;
        std::vector<const char*> names;
    } libs[] = {
        { HCS_COMPUTE_CORE_DLL,
            { "HcsCreateOperation", "HcsCloseOperation", "HcsWaitForOperationResult", "HcsOpenComputeSystem",
                "HcsCreateComputeSystem", "HcsStartComputeSystem", "HcsTerminateComputeSystem",
                "HcsGetComputeSystemProperties", "HcsSetComputeSystemCallback", "HcsCloseComputeSystem" } },
        { HCS_COMPUTE_NETWORK_DLL,
            { "HcnOpenNetwork", "HcnCreateNetwork", "HcnQueryNetworkProperties", "HcnCloseNetwork",
                "HcnDeleteEndpoint", "HcnCreateEndpoint", "HcnQueryEndpointProperties",
                "HcnCloseEndpoint" } },
        { HCS_DEVICE_HOST_DLL,
            { "HdvInitializeDeviceHost", "HdvTeardownDeviceHost", "HdvCreateDeviceInstance",
                "HdvCreateGuestMemoryAperture", "HdvDestroyGuestMemoryAperture",
                "HdvDeliverGuestInterrupt" } },
    };
    for (const auto& l : libs) {
        Xlib lib(l.lib);
        ASSERT_TRUE(lib.isLoaded()) << lib.path();
        for (const char* name : l.names)
            EXPECT_NE(lib.resolve(name), nullptr) << l.lib << " " << name;
    }
    // The services share one state: a network made through one library is
    // seen through the test controls.
    Xlib network(HCS_COMPUTE_NETWORK_DLL);
    // Called through the loaded library on purpose, while the check below uses the test control
    // linked into the test. They agree only if both reach the same state.
    auto createNetwork = reinterpret_cast<HcnCreateNetworkFn>(network.resolve("HcnCreateNetwork"));
    auto closeNetwork = reinterpret_cast<HcnCloseNetworkFn>(network.resolve("HcnCloseNetwork"));
    // This is a plain TEST without the fixture, so it has to reset the shared state itself, before
    // and after.
    hcsSimReset();
    const HcsGuid id = guid(7);
    HcnNetwork h = nullptr;
    ASSERT_EQ(createNetwork(&id, u"{}", &h, nullptr), HCS_S_OK);
    EXPECT_TRUE(hcsSimNetworkExists(guidText(7)));
    EXPECT_EQ(closeNetwork(h), HCS_S_OK);
    hcsSimReset();
}

TEST_F(HcsSimTest, OperationsAreWaitedForOnceAndReused)
{
    // op() has just made the operation and no call has used it, so there is nothing to collect.
    EXPECT_EQ(wait(), HCS_E_OPERATION_NOT_STARTED);
    HcsResult r;
    ASSERT_NE(create("a", vmDocument(64), &r), nullptr);
    EXPECT_EQ(r, HCS_S_OK);
    // create() already collected the result, and collecting it empties the operation again.
    EXPECT_EQ(wait(), HCS_E_OPERATION_NOT_STARTED);
    // A call on an operation whose result nobody collected is refused.
    HcsSystem b = nullptr;
    // Made directly rather than through create(), which would collect the result and leave nothing
    // outstanding for the next check.
    ASSERT_EQ(
        hcsEntryCreateComputeSystem(u"b", wide(vmDocument(64, "\\\\.\\pipe\\b")).c_str(), op(), nullptr, &b),
        HCS_S_OK);
    handles_.push_back(b);
    EXPECT_EQ(hcsEntryGetComputeSystemProperties(b, op(), nullptr), HCS_E_OPERATION_ALREADY_STARTED);
    // The refused query did not disturb the pending call: this is still the result of the
    // creation.
    EXPECT_EQ(wait(), HCS_S_OK);
}

TEST_F(HcsSimTest, CreationChecksTheDocument)
{
    // The rows run in order against one state, and the last depends on the one before it having
    // created "even". Zero is refused although it is an even number, so the size must be positive
    // as well.
    const struct {
        const char* what;
        std::string id;
        std::string document;
        HcsResult expected;
    } cases[] = {
        { "odd memory", "odd", vmDocument(2047), HCS_E_INVALIDARG },
        { "no memory", "none", vmDocument(0), HCS_E_INVALIDARG },
        { "not JSON", "text", "SizeInMB", HCS_E_INVALIDARG },
        { "not a pipe", "pipe", vmDocument(64, "COM1"), HCS_E_INVALIDARG },
        { "even memory", "even", vmDocument(2048), HCS_S_OK },
        { "the same id again", "even", vmDocument(64), HCS_E_SYSTEM_ALREADY_EXISTS },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HcsResult r;
        HcsSystem h = create(c.id, c.document, &r);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(h != nullptr, c.expected == HCS_S_OK);
    }
    // The refused duplicate left the first system as it was, and a refused creation leaves no
    // system behind: an unknown id answers with an empty string.
    EXPECT_EQ(hcsSimSystemState("even"), "Created");
    EXPECT_EQ(hcsSimSystemState("odd"), "");
}

TEST_F(HcsSimTest, ScriptedFailuresComeFromTheCallOrTheOperation)
{
    HcsResult r;
    hcsSimFailNext(HcsSimCall::HcsCreateComputeSystem, HCS_E_FAIL);
    EXPECT_EQ(create("a", vmDocument(64), &r), nullptr);
    EXPECT_EQ(r, HCS_E_FAIL);

    // With Completion the call itself succeeds, and the error arrives from the wait with a
    // document that carries the text. create() would hide that difference, hence the direct call.
    hcsSimFailNext(
        HcsSimCall::HcsCreateComputeSystem, HCS_E_OUTOFMEMORY, HcsSimFailAt::Completion, "no room");
    HcsSystem h = nullptr;
    EXPECT_EQ(hcsEntryCreateComputeSystem(u"a", wide(vmDocument(64)).c_str(), op(), nullptr, &h), HCS_S_OK);
    std::string doc;
    EXPECT_EQ(wait(&doc), HCS_E_OUTOFMEMORY);
    EXPECT_NE(doc.find("no room"), std::string::npos) << doc;

    // The fixture's own operation exists by now, so op() cannot use up this failure before the
    // direct call does.
    hcsSimFailNext(HcsSimCall::HcsCreateOperation, HCS_E_FAIL);
    EXPECT_EQ(hcsEntryCreateOperation(nullptr, nullptr), nullptr);
    // A failure is used once.
    EXPECT_NE(create("a", vmDocument(64), &r), nullptr);
    // Success also shows that the two failed creations left the id "a" free.
    EXPECT_EQ(r, HCS_S_OK);
}

// Atomic because callbacks run on the delivery thread while the test thread reads. Being global,
// it keeps its value between tests, so each user sets it to zero first.
std::atomic<int> gEvents { 0 };
std::atomic<uint32_t> gLastEvent { 0 };

// The context is the counter to raise, as registered with the callback; the event type goes to the
// one global whichever counter is used. The type is stored first, so whoever sees the new count
// also sees its type.
void countEvent(HcsEvent* event, void* context)
{
    gLastEvent = event->type;
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

TEST_F(HcsSimTest, TerminationStopsTheSystemAndTellsEveryHandle)
{
    HcsResult r;
    HcsSystem h = create("vm", vmDocument(64), &r);
    ASSERT_EQ(r, HCS_S_OK);
    ASSERT_EQ(hcsEntryStartComputeSystem(h, op(), nullptr), HCS_S_OK);
    ASSERT_EQ(wait(), HCS_S_OK);
    EXPECT_EQ(hcsSimSystemState("vm"), "Running");

    HcsSystem other = nullptr;
    ASSERT_EQ(hcsEntryOpenComputeSystem(u"vm", HCS_GENERIC_ALL, &other), HCS_S_OK);
    gEvents = 0;
    ASSERT_EQ(hcsEntrySetComputeSystemCallback(h, HCS_EVENT_OPTION_NONE, &gEvents, countEvent), HCS_S_OK);
    ASSERT_EQ(hcsEntrySetComputeSystemCallback(other, HCS_EVENT_OPTION_NONE, &gEvents, countEvent), HCS_S_OK);
    ASSERT_EQ(hcsEntryTerminateComputeSystem(other, op(), nullptr), HCS_S_OK);
    EXPECT_EQ(wait(), HCS_S_OK);
    // Collecting the termination's result does not mean the callbacks have run, as they come from
    // another thread. The counter is meaningful only after the queue has drained.
    ASSERT_TRUE(hcsSimDrainEvents(kWaitMs));
    // One exit event, delivered once to each of the two handles, which share the counter.
    EXPECT_EQ(gEvents.load(), 2);
    EXPECT_EQ(gLastEvent.load(), HCS_EVENT_SYSTEM_EXITED);
    // Opened outside create(), so TearDown does not know about it.
    hcsEntryCloseComputeSystem(other);

    // Gone by id: it cannot be opened, and the id is free again.
    HcsSystem again = nullptr;
    EXPECT_EQ(hcsEntryOpenComputeSystem(u"vm", HCS_GENERIC_ALL, &again), HCS_E_SYSTEM_NOT_FOUND);
    // The first handle is still open here: the id becomes free when the system stops, not when its
    // last handle is closed.
    EXPECT_NE(create("vm", vmDocument(64), &r), nullptr);
    EXPECT_EQ(r, HCS_S_OK);
}

TEST_F(HcsSimTest, AClosedHandleHearsNoMoreEvents)
{
    HcsResult r;
    HcsSystem h = create("vm", vmDocument(64), &r);
    ASSERT_EQ(r, HCS_S_OK);
    gEvents = 0;
    ASSERT_EQ(hcsEntrySetComputeSystemCallback(h, HCS_EVENT_OPTION_NONE, &gEvents, countEvent), HCS_S_OK);
    ASSERT_TRUE(hcsSimRaiseEvent("vm", HCS_EVENT_SERVICE_DISCONNECT, "{}"));
    ASSERT_TRUE(hcsSimDrainEvents(kWaitMs));
    EXPECT_EQ(gEvents.load(), 1);
    hcsEntryCloseComputeSystem(h);
    // Keeps TearDown from closing the same handle again.
    handles_.clear();
    // Raising still succeeds: the system lives on without any open handle. The drain that follows
    // is needed too, since a late event could otherwise slip past the unchanged count.
    ASSERT_TRUE(hcsSimRaiseEvent("vm", HCS_EVENT_SERVICE_DISCONNECT, "{}"));
    ASSERT_TRUE(hcsSimDrainEvents(kWaitMs));
    EXPECT_EQ(gEvents.load(), 1);
}

TEST_F(HcsSimTest, TheSerialPortWritesIntoTheNamedPipe)
{
    HcsResult r;
    HcsSystem h = create("vm", vmDocument(64), &r);
    ASSERT_EQ(r, HCS_S_OK);
    const std::string path = hcsPipePath("\\\\.\\pipe\\kbo_test_serial");
    // Opened before the start so that a reader exists: opening a FIFO's write end without blocking
    // fails while nobody reads. O_NONBLOCK also lets this open return before there is a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(hcsEntryStartComputeSystem(h, op(), nullptr), HCS_S_OK);
    ASSERT_EQ(wait(), HCS_S_OK);
    SimvmMachine* engine = hcsSimEngine("vm");
    ASSERT_NE(engine, nullptr);
    // What a guest's console driver does: wait for room, then send.
    uint32_t lsr = 0;
    // 0x3FD is the first serial port's base 0x3F8 plus 5, the line status register. Bit 0x20 says
    // that the transmitter can take another byte.
    EXPECT_EQ(engine->ioRead(0x3FD, &lsr, 1), 0);
    EXPECT_EQ(lsr & 0x20, 0x20u);
    for (char c : std::string("ok\n"))
        EXPECT_EQ(engine->ioWrite(0x3F8, static_cast<uint8_t>(c), 1), 0);
    char buf[8] = {};
    // The read does not wait, so the three bytes must be in the FIFO by the time ioWrite returns.
    // The zeroed buffer supplies the terminator for the comparison below.
    EXPECT_EQ(read(fd, buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "ok\n");
    // The machine's end of the pipe goes with the machine.
    ASSERT_EQ(hcsEntryTerminateComputeSystem(h, op(), nullptr), HCS_S_OK);
    EXPECT_EQ(wait(), HCS_S_OK);
    // Zero means end of file, which a FIFO reports only once every write end is closed. With a
    // writer still open, this non-blocking read would return -1.
    EXPECT_EQ(read(fd, buf, sizeof(buf)), 0);
    close(fd);
}

TEST_F(HcsSimTest, NetworksAndEndpoints)
{
    const HcsGuid netId = guid(1);
    const HcsGuid epId = guid(2);
    HcnNetwork net = nullptr;
    char16_t* err = nullptr;
    EXPECT_EQ(hcsEntryOpenNetwork(&netId, &net, &err), HCN_E_NETWORK_NOT_FOUND);
    EXPECT_NE(take(err).find("not found"), std::string::npos);
    const std::u16string netDoc
        = u"{\"Subnets\":[{\"AddressPrefix\":\"10.9.0.0/24\"}],\"DNSServerList\":\"1.1.1.1,8.8.8.8\"}";
    ASSERT_EQ(hcsEntryCreateNetwork(&netId, netDoc.c_str(), &net, &err), HCS_S_OK);
    // err still held the pointer that take() freed, so this shows that a successful call
    // overwrites it with null.
    EXPECT_EQ(err, nullptr);
    HcnNetwork twice = nullptr;
    EXPECT_EQ(hcsEntryCreateNetwork(&netId, netDoc.c_str(), &twice, nullptr), HCS_E_ALREADY_EXISTS);
    EXPECT_EQ(twice, nullptr);

    EXPECT_EQ(hcsEntryDeleteEndpoint(&epId, &err), HCN_E_ENDPOINT_NOT_FOUND);
    take(err);
    // External port 0 asks for a host port to be picked, 8080 is a fixed request, and the ACL
    // entry must come back though it has no ports.
    const std::u16string epDoc
        = u"{\"Policies\":[{\"Type\":\"NAT\",\"InternalPort\":5555,\"ExternalPort\":0},"
          u"{\"Type\":\"NAT\",\"InternalPort\":80,\"ExternalPort\":8080},{\"Type\":\"ACL\"}]}";
    HcnEndpoint ep = nullptr;
    ASSERT_EQ(hcsEntryCreateEndpoint(net, &epId, epDoc.c_str(), &ep, &err), HCS_S_OK);
    char16_t* props = nullptr;
    ASSERT_EQ(hcsEntryQueryEndpointProperties(ep, u"{}", &props, &err), HCS_S_OK);
    const boost::json::object p = boost::json::parse(take(props)).as_object();
    EXPECT_EQ(p.at("IPAddress").as_string(), "10.9.0.2");
    EXPECT_EQ(p.at("GatewayAddress").as_string(), "10.9.0.1");
    EXPECT_EQ(p.at("PrefixLength").as_int64(), 24);
    EXPECT_EQ(p.at("DNSServerList").as_string(), "1.1.1.1,8.8.8.8");
    const boost::json::array& policies = p.at("Policies").as_array();
    ASSERT_EQ(policies.size(), 3u);
    // The picked port is not predictable, so only its range is checked.
    const int64_t adb = policies[0].at("ExternalPort").as_int64();
    EXPECT_GT(adb, 0);
    EXPECT_LE(adb, 65535);
    EXPECT_EQ(policies[1].at("ExternalPort").as_int64(), 8080);
    EXPECT_EQ(policies[2].at("Type").as_string(), "ACL");

    // A second endpoint gets the next address; deleting frees the id.
    const HcsGuid ep2Id = guid(3);
    HcnEndpoint ep2 = nullptr;
    ASSERT_EQ(hcsEntryCreateEndpoint(net, &ep2Id, u"{}", &ep2, nullptr), HCS_S_OK);
    ASSERT_EQ(hcsEntryQueryEndpointProperties(ep2, nullptr, &props, nullptr), HCS_S_OK);
    EXPECT_EQ(boost::json::parse(take(props)).at("IPAddress").as_string(), "10.9.0.3");
    HcnEndpoint dup = nullptr;
    // Must come before the deletion, while the first endpoint still holds the id.
    EXPECT_EQ(hcsEntryCreateEndpoint(net, &epId, u"{}", &dup, nullptr), HCS_E_ALREADY_EXISTS);
    EXPECT_EQ(hcsEntryDeleteEndpoint(&epId, nullptr), HCS_S_OK);
    EXPECT_FALSE(hcsSimEndpointExists(guidText(2)));

    // A scripted answer is handed back as it stands, even when it is not JSON, which lets a test
    // feed malformed text to a caller.
    hcsSimSetNextAnswer(HcsSimCall::HcnQueryEndpointProperties, "not json");
    ASSERT_EQ(hcsEntryQueryEndpointProperties(ep2, nullptr, &props, nullptr), HCS_S_OK);
    EXPECT_EQ(take(props), "not json");
    // The endpoint is already deleted, yet its handle remains valid until closed; closing it a
    // second time is refused.
    EXPECT_EQ(hcsEntryCloseEndpoint(ep), HCS_S_OK);
    EXPECT_EQ(hcsEntryCloseEndpoint(ep), HCS_E_HANDLE);
    EXPECT_EQ(hcsEntryCloseEndpoint(ep2), HCS_S_OK);
    EXPECT_EQ(hcsEntryCloseNetwork(net), HCS_S_OK);
    // The first entry is this test's first service call, so the reset in SetUp also emptied the
    // journal of earlier tests.
    EXPECT_EQ(hcsSimJournal().front(), "HcnOpenNetwork " + guidText(1));
}

// ---- device host ----------------------------------------------------------------------------

struct FakeDevice {
    // 256 bytes of configuration space kept as 32-bit words, so the callbacks index it with offset
    // / 4.
    uint32_t config[64] = {};
    // The value a BAR reads back after all ones are written. 0xFFFFF000 inverted plus one is
    // 0x1000, a 4096-byte region; the remaining entries are zero, meaning no such BAR.
    uint32_t probed[HDV_PCI_BAR_COUNT] = { 0xFFFFF000, 0 };
    uint32_t reg = 0x12345678;
    bool failReads = false;
    std::atomic<int> teardowns { 0 };
    HcsResult startResult = HCS_S_OK;
};

FakeDevice& fake(void* c) { return *static_cast<FakeDevice*>(c); }

// The entries are positional and must follow the member order of HdvPciDeviceInterface. The
// lambdas capture nothing, so they convert to plain function pointers and find their device
// through the context argument.
const HdvPciDeviceInterface kFakeInterface = {
    HDV_PCI_INTERFACE_VERSION_1,
    [](void*) { return HCS_S_OK; },
    [](void* c) { fake(c).teardowns++; },
    [](void*, uint32_t, const char16_t* const*) { return HCS_S_OK; },
    [](void* c, HdvPciPnpId* pnp, uint32_t n, uint32_t* bars) {
        // The low half of configuration word 0: 0x5678abcd gives vendor 0xabcd.
        pnp->vendorId = static_cast<uint16_t>(fake(c).config[0]);
        std::memcpy(bars, fake(c).probed, n * sizeof(uint32_t));
        return HCS_S_OK;
    },
    [](void* c) { return fake(c).startResult; },
    [](void*) {},
    [](void* c, uint32_t offset, uint32_t* v) {
        *v = fake(c).config[offset / 4];
        return HCS_S_OK;
    },
    [](void* c, uint32_t offset, uint32_t v) {
        fake(c).config[offset / 4] = v;
        return HCS_S_OK;
    },
    [](void* c, uint32_t bar, uint64_t offset, uint64_t length, uint8_t* v) {
        // The only readable register is the four bytes at the start of BAR 0. failReads is looked
        // at on each access, so a test can switch it while the machine runs.
        if (bar != 0 || offset != 0 || length != 4 || fake(c).failReads)
            return HCS_E_INVALIDARG;
        std::memcpy(v, &fake(c).reg, 4);
        return HCS_S_OK;
    },
    [](void* c, uint32_t, uint64_t offset, uint64_t length, const uint8_t* v) {
        if (offset != 0 || length != 4)
            return HCS_E_INVALIDARG;
        std::memcpy(&fake(c).reg, v, 4);
        return HCS_S_OK;
    },
};

// Adds a created but not started system with one fake device on it. The start is left to the
// tests, because devices can join only before it and some tests change the device first.
class HcsDeviceHostTest : public HcsSimTest {
protected:
    void SetUp() override
    {
        HcsSimTest::SetUp();
        HcsResult r;
        system_ = create("vm", vmDocument(64), &r);
        ASSERT_EQ(r, HCS_S_OK);
        ASSERT_EQ(hcsEntryInitializeDeviceHost(system_, &host_), HCS_S_OK);
        device_.config[0] = 0x5678abcd;
        const HcsGuid id = guid(9);
        ASSERT_EQ(hcsEntryCreateDeviceInstance(
                      host_, HDV_DEVICE_TYPE_PCI, &id, &id, &kFakeInterface, &device_, &handle_),
            HCS_S_OK);
    }

    void startSystem()
    {
        ASSERT_EQ(hcsEntryStartComputeSystem(system_, op(), nullptr), HCS_S_OK);
        ASSERT_EQ(wait(), HCS_S_OK);
        engine_ = hcsSimEngine("vm");
        ASSERT_NE(engine_, nullptr);
        // SetUp made exactly one device, so the tests can address it as function 0.
        ASSERT_EQ(engine_->pciFunctions().size(), 1u);
    }

    HcsSystem system_ = nullptr;
    HdvHost host_ = nullptr;
    HdvDevice handle_ = nullptr;
    // Its address is the callbacks' context. As a fixture member it outlives TearDown, so
    // callbacks made during the final reset still find it.
    FakeDevice device_;
    SimvmMachine* engine_ = nullptr;
};

TEST_F(HcsDeviceHostTest, TheGuestReachesTheDeviceThroughItsCallbacks)
{
    startSystem();
    const SimvmPciInfo& fn = engine_->pciFunctions()[0];
    // BAR 0 is sized from the probe: 4 KiB of registers.
    ASSERT_NE(fn.bar(0), nullptr);
    EXPECT_EQ(fn.bar(0)->size, 4096u);
    EXPECT_EQ(fn.bar(1), nullptr);
    EXPECT_EQ(engine_->pciConfigRead(0, 0), 0x5678abcdu);
    engine_->pciConfigWrite(0, 0x44, 0xFEE00000);
    EXPECT_EQ(device_.config[0x44 / 4], 0xFEE00000u);
    uint32_t v = 0;
    EXPECT_EQ(engine_->barRead(0, 0, 0, &v, 4), 0);
    EXPECT_EQ(v, 0x12345678u);
    // A failing callback fails that access alone.
    device_.failReads = true;
    EXPECT_NE(engine_->barRead(0, 0, 0, &v, 4), 0);
    // The earlier value was 0x12345678, so the failed read did overwrite it, with all ones as on a
    // real PCI bus.
    EXPECT_EQ(v, 0xFFFFFFFFu);
    device_.failReads = false;
    EXPECT_EQ(engine_->barRead(0, 0, 0, &v, 4), 0);

    // An MSI to the programmed address is an edge on the data's vector.
    EXPECT_EQ(hcsEntryDeliverGuestInterrupt(handle_, 0xFEE00000, 0x41), HCS_S_OK);
    EXPECT_TRUE(engine_->vectorPending(0x41));
    ASSERT_EQ(hcsSimMsis("vm").size(), 1u);
    EXPECT_EQ(hcsSimMsis("vm")[0].data, 0x41u);

    // Devices join before the start only.
    HdvDevice late = nullptr;
    // A fresh id, so that the refusal can come only from the running state and not from a
    // duplicate.
    const HcsGuid id = guid(10);
    EXPECT_EQ(
        hcsEntryCreateDeviceInstance(host_, HDV_DEVICE_TYPE_PCI, &id, &id, &kFakeInterface, &device_, &late),
        HCS_E_INVALID_STATE);
}

TEST_F(HcsDeviceHostTest, AperturesMapGuestMemoryUntilTeardown)
{
    startSystem();
    void* a = nullptr;
    ASSERT_EQ(hcsEntryCreateGuestMemoryAperture(handle_, 0x100000, 8192, 0, &a), HCS_S_OK);
    void* b = nullptr;
    ASSERT_EQ(hcsEntryCreateGuestMemoryAperture(handle_, 0x200000, 4096, 0, &b), HCS_S_OK);
    const uint32_t word = 0xCAFEF00D;
    ASSERT_EQ(engine_->mmioWrite(0x100010, &word, 4), 0);
    // The write went through the machine and is visible at the same offset in the aperture, so the
    // aperture is guest memory itself and not a copy.
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(a) + 0x10, &word, 4), 0);
    // 512 GiB lies far beyond the 64 MB of this machine, while both earlier ranges lie inside it.
    EXPECT_EQ(hcsEntryCreateGuestMemoryAperture(handle_, 1ull << 39, 4096, 0, &b), HCS_E_INVALIDARG);
    EXPECT_EQ(hcsEntryDestroyGuestMemoryAperture(handle_, a), HCS_S_OK);
    EXPECT_EQ(hcsEntryDestroyGuestMemoryAperture(handle_, a), HCS_E_INVALIDARG);
    // The aperture at 0x200000 is left mapped on purpose, so that the teardown below has something
    // to unmap.
    EXPECT_EQ(engine_->apertureCount(), 1u);

    // Teardown ends the callbacks, unmaps what the device left, and the
    // handle with it.
    ASSERT_EQ(hcsEntryTeardownDeviceHost(host_), HCS_S_OK);
    EXPECT_EQ(device_.teardowns.load(), 1);
    EXPECT_EQ(engine_->apertureCount(), 0u);
    // The machine still runs, but the device no longer answers, so the read gives all ones instead
    // of 0x5678abcd.
    EXPECT_EQ(engine_->pciConfigRead(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(hcsEntryDeliverGuestInterrupt(handle_, 0xFEE00000, 0x41), HCS_E_HANDLE);
    EXPECT_EQ(hcsEntryTeardownDeviceHost(host_), HCS_E_HANDLE);
}

TEST_F(HcsDeviceHostTest, ADeviceThatFailsToStartFailsTheStart)
{
    device_.startResult = HCS_E_FAIL;
    // The start is accepted as a call; the device's error comes out as the result of the
    // operation.
    ASSERT_EQ(hcsEntryStartComputeSystem(system_, op(), nullptr), HCS_S_OK);
    EXPECT_EQ(wait(), HCS_E_FAIL);
    EXPECT_EQ(hcsSimSystemState("vm"), "Created");
    ASSERT_EQ(hcsEntryStartComputeSystem(system_, op(), nullptr), HCS_S_OK);
    // The state still reads "Created", but a failed start is remembered: the system cannot be
    // started again, even though the first attempt never got it running.
    EXPECT_EQ(wait(), HCS_E_INVALID_STATE);
}

} // namespace
