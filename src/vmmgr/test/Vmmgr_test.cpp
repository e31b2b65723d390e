/*
 * Checks the exception types, the machine's device list and the choice and ordering of back ends.
 * The back-end tests register fakes whose callbacks append a line to one shared list, then compare
 * that whole list, so a missing, extra or reordered call fails. Registration, the call list and
 * the init failure switch are global state, which the VmmgrBackends fixture resets around each
 * test. Log text is checked through an XplTestLog that has to be alive before the call under test.
 */
#include "vmmgr/Vmmgr.h"
#include "vmmgr/VmmgrBackend.h"

#include "testkit/XplTestLog.h"
#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// ---- exceptions -------------------------------------------------------------

template <typename E> std::function<void()> thrower()
{
    // The type is bound at compile time, so one table can hold throws of different types behind
    // the same signature.
    return [] { throw E(); };
}

TEST(VmmgrException, DefaultWhatIsTheClassName)
{
    // Each row pairs the expected what() text with a default-constructed throw.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        { "VmmgrException", thrower<VmmgrException>() },
        { "VmmgrHypervisorMismatch", thrower<VmmgrHypervisorMismatch>() },
        { "VmmgrHypervisorInitFailed", thrower<VmmgrHypervisorInitFailed>() },
        { "VmmgrHypervisorSelectionFailed", thrower<VmmgrHypervisorSelectionFailed>() },
        { "VmmgrHypervisorSelectionFailedHypervEnabled",
            thrower<VmmgrHypervisorSelectionFailedHypervEnabled>() },
        { "VmmgrMachineOpenFailed", thrower<VmmgrMachineOpenFailed>() },
        { "VmmgrMachineStartFailed", thrower<VmmgrMachineStartFailed>() },
        { "VmmgrMachineStartOpenNetworkFailed", thrower<VmmgrMachineStartOpenNetworkFailed>() },
        { "VmmgrMachineDeviceInitFailed", thrower<VmmgrMachineDeviceInitFailed>() },
        { "VmmgrMachineDriverLoadFailed", thrower<VmmgrMachineDriverLoadFailed>() },
        { "VmmgrMachineStartFailedForAmdCpu", thrower<VmmgrMachineStartFailedForAmdCpu>() },
        { "VmmgrMachineStartFailedNeedsPlusMode", thrower<VmmgrMachineStartFailedNeedsPlusMode>() },
        { "VmmgrMachineConfigurationFailed", thrower<VmmgrMachineConfigurationFailed>() },
        { "VmmgrMachineStopFailed", thrower<VmmgrMachineStopFailed>() },
        { "VmmgrMachineWaitFailed", thrower<VmmgrMachineWaitFailed>() },
        { "VmmgrInstanceCreationFailed", thrower<VmmgrInstanceCreationFailed>() },
        { "VmmgrLowDiskSpace", thrower<VmmgrLowDiskSpace>() },
        { "VmmgrDataDiskCorrupted", thrower<VmmgrDataDiskCorrupted>() },
        { "VmmgrKrelNotFound", thrower<VmmgrKrelNotFound>() },
    };
    for (const auto& [name, fn] : cases) {
        // Caught as the standard runtime error: the player's last handler.
        try {
            fn();
            // Reached only if fn() returns. The failure is not fatal, so the remaining rows still
            // run.
            ADD_FAILURE() << name << " not thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), name);
            // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, so a
            // wrong base class is reported with the row's name.
            EXPECT_NE(dynamic_cast<const VmmgrException*>(&e), nullptr) << name;
            EXPECT_NE(dynamic_cast<const Xexception*>(&e), nullptr) << name;
        }
    }
}

TEST(VmmgrException, InstanceCreationFailedCarriesItsText)
{
    // Text given to the constructor replaces the class name as what().
    EXPECT_STREQ(VmmgrInstanceCreationFailed("-1").what(), "-1");
}

TEST(VmmgrException, ThrowWritesTheExceptionLineFirst)
{
    XplTestLog log;
    EXPECT_THROW(VMMGR_THROW(VmmgrMachineWaitFailed), VmmgrMachineWaitFailed);
    const auto lines = log.formatted();
    // Has to be fatal: with no lines captured, lines[0] below would read past the end.
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(lines[0].rfind("VMMGR E: EXCEPTION: ", 0), 0u) << lines[0];
    // The line names the source file where the macro is used, here this test.
    EXPECT_NE(lines[0].find("Vmmgr_test.cpp:"), std::string::npos) << lines[0];
}

// ---- device list ------------------------------------------------------------

class NullMachine : public VmmgrMachine {
public:
    // Overrides with no effect, just enough to create an object; the device list under test comes
    // from the base class.
    void start() override { }
    void stop() override { }
    void resume() override { }
    int32_t waitForFinish() override { return 0; }
    void deliverInterrupt(uint64_t, int32_t) override { }
    void* createGuestMemoryAperture(uint64_t, uint64_t, uint32_t) override { return nullptr; }
    void destroyGuestMemoryAperture(uint64_t, void*) override { }
    int32_t configVDNoFlush(bool) override { return 0; }
};

TEST(VmmgrMachine, DeviceIndexesArePositionsAndSurviveGrowth)
{
    NullMachine m;
    std::vector<uint64_t> indexes;
    for (int i = 0; i < 40; ++i) {
        VmmgrDevice d;
        d.name = "dev" + std::to_string(i);
        // Long enough for the string to keep it on the heap, so elements that are relocated as the
        // list grows have owned memory to carry over.
        d.description = "a description longer than the inline buffer " + std::to_string(i);
        d.regions.push_back({ 0, 1, 64, nullptr, nullptr });
        indexes.push_back(m.addDevice(d));
    }
    // The loop below would accept any consistent numbering; these two checks pin the index to the
    // position, starting at 0.
    EXPECT_EQ(indexes[0], 0u);
    EXPECT_EQ(indexes[4], 4u);
    for (int i = 0; i < 40; ++i) {
        const VmmgrDevice& d = m.devices[indexes[static_cast<size_t>(i)]];
        EXPECT_EQ(d.name, "dev" + std::to_string(i));
        EXPECT_EQ(d.regions.size(), 1u);
    }
}

// ---- back ends --------------------------------------------------------------

// What the fake back ends were asked, in order.
std::vector<std::string>& calls()
{
    // A single list for both fakes, so that the order between them shows as well as the order
    // within each.
    static std::vector<std::string> c;
    return c;
}

// The name tells a test which back end's create made the object; openMachine ignores its argument.
class FakeHypervisor : public VmmgrHypervisor {
public:
    explicit FakeHypervisor(std::string name)
        : name_(std::move(name))
    {
    }
    std::string name() const override { return name_; }
    std::unique_ptr<VmmgrMachine> openMachine(std::string) override
    {
        return std::make_unique<NullMachine>();
    }

private:
    std::string name_;
};

// Read when init runs, not when the fake is built, so a test may set it after registering.
bool gVboxInitThrows = false;

VmmgrBackend fakeVbox()
{
    VmmgrBackend b;
    b.name = VMMGR_BACKEND_VBOX;
    b.init = [] {
        // Recorded before the throw, so a failed init still shows in the list.
        calls().push_back("vbox init");
        if (gVboxInitThrows)
            VMMGR_THROW(VmmgrHypervisorInitFailed);
    };
    b.fini = [] { calls().push_back("vbox fini"); };
    b.create = []() -> std::unique_ptr<VmmgrHypervisor> { return std::make_unique<FakeHypervisor>("vbox"); };
    b.createInstance = [](const std::string& s, const std::string& t, bool orig) {
        calls().push_back("vbox create " + s + " " + t + (orig ? " orig" : ""));
    };
    b.createInstanceForNewImage = [](const std::string& i) { calls().push_back("vbox new " + i); };
    b.deleteInstance = [](const std::string& i) {
        calls().push_back("vbox delete " + i);
        // Differs from the 0 of the Hyper-V fake, so the caller can tell whose result came back.
        return 7;
    };
    b.cancelCloning = [] { calls().push_back("vbox cancel"); };
    b.getCloneProgress = [] { return 42; };
    return b;
}

// Leaves cancelCloning and getCloneProgress unset, unlike the VirtualBox fake.
VmmgrBackend fakeHyperv()
{
    VmmgrBackend b;
    b.name = VMMGR_BACKEND_HYPERV;
    b.init = [] { calls().push_back("hyperv init"); };
    b.fini = [] { calls().push_back("hyperv fini"); };
    b.create
        = []() -> std::unique_ptr<VmmgrHypervisor> { return std::make_unique<FakeHypervisor>("hyperv"); };
    b.createInstance = [](const std::string& s, const std::string& t, bool orig) {
        calls().push_back("hyperv create " + s + " " + t + (orig ? " orig" : ""));
    };
    b.createInstanceForNewImage = [](const std::string& i) { calls().push_back("hyperv new " + i); };
    b.deleteInstance = [](const std::string& i) {
        calls().push_back("hyperv delete " + i);
        return 0;
    };
    return b;
}

class VmmgrBackends : public testing::Test {
protected:
    void SetUp() override
    {
        calls().clear();
        gVboxInitThrows = false;
        // Also runs for names that the test never registered, so the result is not checked.
        vmmgrUnregisterBackend(VMMGR_BACKEND_VBOX);
        vmmgrUnregisterBackend(VMMGR_BACKEND_HYPERV);
    }
    // Same reset as before the test, so no fake stays registered for tests that follow.
    void TearDown() override { SetUp(); }
    // Registered Hyper-V first, to show that the order of use does not follow it.
    void registerBoth()
    {
        ASSERT_EQ(vmmgrRegisterBackend(fakeHyperv()), 0);
        ASSERT_EQ(vmmgrRegisterBackend(fakeVbox()), 0);
    }
    using Calls = std::vector<std::string>;
};

TEST_F(VmmgrBackends, RegistrationRefusesUnknownNamesAndMissingFactories)
{
    VmmgrBackend b = fakeVbox();
    // The rest of the entry is complete, so the refusal can come only from the name, whose case
    // matters.
    b.name = "VBox";
    EXPECT_EQ(vmmgrRegisterBackend(b), XERR_INVAL);
    // Starts from a fresh entry, so that the missing create is the only difference.
    b = fakeVbox();
    b.create = nullptr;
    EXPECT_EQ(vmmgrRegisterBackend(b), XERR_INVAL);
    // A refused entry must not be left in the registry.
    EXPECT_EQ(vmmgrFindBackend(VMMGR_BACKEND_VBOX), nullptr);
}

TEST_F(VmmgrBackends, SelectByVendorText)
{
    registerBoth();
    XplTestLog log;
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "", "vbox" }, // bare hardware
        { "Microsoft Hv", "hyperv" },
        { "Microsoft Hv2", "vbox" }, // longer text that begins the same way
        { "Microsoft H", "vbox" }, // shorter
        { "microsoft hv", "vbox" },
        { "KVMKVMKVM", "vbox" },
    };
    // Only the exact text "Microsoft Hv" selects Hyper-V; a prefix, an extension, other case or
    // another vendor all give vbox.
    for (const auto& [vendor, expected] : cases)
        EXPECT_EQ(VmmgrHypervisor::selectForVendor(vendor)->name(), expected) << "'" << vendor << "'";
    EXPECT_TRUE(log.contains("VMMGR I: Hypervisor KVMKVMKVM running"));
    // An empty vendor would leave two spaces in the message, so this shows that bare hardware logs
    // no such line.
    EXPECT_FALSE(log.contains("Hypervisor  running"));
}

TEST_F(VmmgrBackends, SelectingAnAbsentBackEndThrowsSelectionFailed)
{
    ASSERT_EQ(vmmgrRegisterBackend(fakeVbox()), 0);
    XplTestLog log;
    // The registered vbox is not used as a fallback when the vendor text asks for Hyper-V.
    EXPECT_THROW(VmmgrHypervisor::selectForVendor("Microsoft Hv"), VmmgrHypervisorSelectionFailed);
    EXPECT_TRUE(log.contains("VMMGR E: EXCEPTION: "));
    // The failed selection leaves nothing behind that blocks a later one.
    EXPECT_EQ(VmmgrHypervisor::selectForVendor("")->name(), "vbox");
}

TEST_F(VmmgrBackends, InitRunsTheRuntimeFirstAndFiniReleasesItLast)
{
    registerBoth();
    VmmgrHypervisor::init();
    vmmgrFini();
    // Release mirrors init in reverse, although Hyper-V was registered first.
    EXPECT_EQ(calls(), (Calls { "vbox init", "hyperv init", "hyperv fini", "vbox fini" }));
}

TEST_F(VmmgrBackends, RuntimeInitFailurePropagatesBeforeHypervIsBound)
{
    registerBoth();
    gVboxInitThrows = true;
    EXPECT_THROW(VmmgrHypervisor::init(), VmmgrHypervisorInitFailed);
    // The exception leaves init() before the second back end is reached, so "hyperv init" is
    // absent.
    EXPECT_EQ(calls(), (Calls { "vbox init" }));
}

TEST_F(VmmgrBackends, InstanceOperationsFollowTheImageTraitsRuntimeFirst)
{
    registerBoth();
    // Nougat64 supports both back ends.
    vmmgrCreateInstance("Nougat64", "Nougat64_2");
    // Reaches the same createInstance callback as the plain call, with the flag set, which the
    // fakes record as " orig".
    vmmgrCreateInstanceFromOriginalDisk("Nougat64_1", "Nougat64_3");
    vmmgrCreateInstanceForNewImage("Pie64_4");
    // Both fakes are called, returning 7 and then 0; the later 0 does not replace the 7.
    EXPECT_EQ(vmmgrDeleteInstance("Rvc64_1"), 7); // the runtime's result
    EXPECT_EQ(calls(),
        (Calls { "vbox create Nougat64 Nougat64_2", "hyperv create Nougat64 Nougat64_2",
            "vbox create Nougat64_1 Nougat64_3 orig", "hyperv create Nougat64_1 Nougat64_3 orig",
            "vbox new Pie64_4", "hyperv new Pie64_4", "vbox delete Rvc64_1", "hyperv delete Rvc64_1" }));

    // Nougat32 supports only the runtime.
    calls().clear();
    // Both back ends are still registered here, so the missing hyperv entries come from the image
    // and not from the registry.
    vmmgrCreateInstance("Nougat32_1", "Nougat32_2");
    vmmgrDeleteInstance("Nougat32_2");
    EXPECT_EQ(calls(), (Calls { "vbox create Nougat32_1 Nougat32_2", "vbox delete Nougat32_2" }));
}

TEST_F(VmmgrBackends, AnImageNoRegisteredBackEndSupportsRunsNothing)
{
    ASSERT_EQ(vmmgrRegisterBackend(fakeHyperv()), 0);
    vmmgrCreateInstanceForNewImage("Nougat32_5");
    // 0 is also the result when no back end ran, so it does not prove that anything was deleted.
    EXPECT_EQ(vmmgrDeleteInstance("Nougat32_5"), 0);
    EXPECT_TRUE(calls().empty());
}

TEST_F(VmmgrBackends, UnknownImageIsAnErrorNotAStop)
{
    registerBoth();
    XplTestLog log;
    // Image names are case-sensitive: "Nougat64_1" is known, "nougat64_1" is not.
    EXPECT_THROW(vmmgrCreateInstance("nougat64_1", "nougat64_2"), VmmgrInstanceCreationFailed);
    EXPECT_THROW(vmmgrCreateInstanceForNewImage("Marshmallow"), VmmgrInstanceCreationFailed);
    // Without the 32 or 64 the name matches no image. Deletion reports this by its return value,
    // where creation throws.
    EXPECT_EQ(vmmgrDeleteInstance("Nougat_1"), XERR_INVAL);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(log.contains("belongs to no known Android image"));
}

TEST_F(VmmgrBackends, CloningControlsReachOnlyTheRuntime)
{
    // With nothing registered, progress reads 0 and cancelling does nothing.
    EXPECT_EQ(vmmgrGetCloneProgress(), 0);
    vmmgrCancelCloning();
    registerBoth();
    vmmgrCancelCloning();
    EXPECT_EQ(vmmgrGetCloneProgress(), 42);
    // One entry for two cancels: the one made before registration is neither kept nor replayed.
    // The progress query leaves no entry, as its fake records none.
    EXPECT_EQ(calls(), (Calls { "vbox cancel" }));
}

} // namespace
