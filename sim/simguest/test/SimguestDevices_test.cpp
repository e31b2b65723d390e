// The player's five devices on one machine, as the guest's drivers find them:
// one rule for the accesses a device refuses, and a machine reset that
// brings every device back to its power-on state.
//
// The accesses go through the records' callbacks, which is what both
// hypervisor back ends call (the Hyper-V device host and the runtime's
// device module alike), so what they answer here is what either back end
// gets.

#include "aud/Aud.h"
#include "cam/Cam.h"
#include "conf/Conf.h"
#include "hst/Hst.h"
#include "ser/Ser.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestAudio.h"
#include "simguest/SimguestCamera.h"
#include "simguest/SimguestPipe.h"
#include "simguest/SimguestSerial.h"
#include "simguest/SimguestVmsg.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "vmmgr/VmmgrPciDevice.h"
#include "vmsg/Vmsg.h"
#include "wave/WaveSim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// Device indexes in the player's order.
enum Device : uint64_t { kSerial, kCamera, kAudio, kPipe, kVmsg };
// Indexed by Device, so both must keep the same order. SetUp() compares these names with the
// machine's records, which catches a changed order before a test reaches the wrong device.
const char* const kNames[] = { "kboserial", "kbocamera", "kboaudio", "kbopgaipc", "kbovmsg" };

// Boots a guest with a driver for each of the five devices and keeps a snapshot of the readable
// registers from before the start. Tests reach the devices from two sides: through the guest's
// drivers, and through access(), which calls the device callbacks directly.
class PlayerDevices : public testing::Test {
protected:
    void SetUp() override
    {
        confFini();
        confInit((kboTestMakeDir("conf") / "kestrabox.conf").string(), false, false);
        confCreateInstance("Pie64");
        ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
        // The simulated sound driver is in place before audLibInit() creates the audio device.
        waveSetDriver(std::make_shared<WaveSimDriver>());
        machine = std::make_unique<VmmgrMachineSim>(
            VmmgrMachineSimConfig { 128, SimvmSharedRegions::GuestMemory });
        guest = std::make_unique<Simguest>(machine->engine());
        guest->addDriver<SimguestSerial>(std::vector<std::string> {});
        camera = &guest->addDriver<SimguestCamera>();
        audio = &guest->addDriver<SimguestAudio>();
        guest->addDriver<SimguestPipe>();
        // Connecting "inp" first makes it the channel the reset test uses as cid 0.
        vmsg = &guest->addDriver<SimguestVmsg>(SimguestVmsgConfig { { "inp", "hcal" } });
        // The order of these calls, with the messaging services last, gives the devices their
        // indexes; the loop below checks it against kNames.
        serLibInit(*machine);
        camLibInit(*machine, {});
        audLibInit(*machine);
        hstLibInit(*machine);
        vmsgSetMachine(machine.get());
        vmsgRegisterService(vmsgTag("inp"), 1, 0, 4096, {}, {});
        vmsgRegisterService(vmsgTag("hcal"), 1, 4096, 4096, {},
            [](int, uint8_t*, uint32_t, uint8_t*, uint32_t*) { return int { VmsgStatusDone }; });
        vmsgInitRegisteredServices();
        ASSERT_EQ(machine->devices.size(), 5u);
        for (uint64_t i = 0; i < 5; ++i)
            ASSERT_EQ(machine->devices[i].name, kNames[i]);
        // Taken before the machine starts, so no guest driver has written a register yet. After
        // the boot the values would already include the drivers' setup.
        powerOn = readable();
        machine->start();
        ASSERT_TRUE(guest->waitBooted());
    }

    // The guest stops, then the machine tears the devices down, then the
    // sound system goes.
    void TearDown() override
    {
        guest.reset();
        machine.reset();
        waveSetDriver(nullptr);
        confFini();
    }

    // Gives the device object, which has the guest error count; access() needs only the machine's
    // record.
    VmmgrPciDevice& device(Device d)
    {
        VmmgrPciDevice* found = vmmgrFindDevice(*machine, d);
        EXPECT_NE(found, nullptr) << kNames[d];
        return *found;
    }

    // A register access as a back end makes it, through the record.
    int access(Device d, bool write, uint64_t offset, uint32_t width, uint8_t* data)
    {
        // A device of the I/O port kind is reached by port number, its base plus the offset, with
        // a 32-bit value. The other devices take the offset and the caller's buffer directly,
        // which allows widths above 4.
        const VmmgrDevice& r = machine->devices[d];
        if (r.kind == VmmgrDeviceKindIoPorts) {
            const uint16_t port = static_cast<uint16_t>(r.ioBasePort + offset);
            if (write) {
                // Starting from zero keeps the upper bytes clear when fewer than four are copied,
                // so a 1-byte write of 0x0B passes 0x0000000B.
                uint32_t value = 0;
                std::memcpy(&value, data, std::min<uint32_t>(width, 4));
                return r.ioWriteFn(port, value, width);
            }
            uint32_t value = 0;
            const int rc = r.ioReadFn(port, &value, width);
            // Four bytes are copied back whatever the width, so data must have room for at least
            // four even for a 1-byte read.
            std::memcpy(data, &value, 4);
            return rc;
        }
        return write ? r.pciWriteFn(offset, data, width) : r.pciReadFn(offset, data, width);
    }

    // Every readable register of every device, at the widths it takes.
    std::map<std::string, uint64_t> readable()
    {
        std::map<std::string, uint64_t> values;
        for (uint64_t d = kSerial; d <= kVmsg; ++d) {
            VmmgrPciDevice* dev = vmmgrFindDevice(*machine, d);
            if (!dev)
                continue;
            for (const VmmgrRegister& reg : dev->registers()) {
                for (uint32_t width : { 1u, 2u, 4u, 8u }) {
                    // A width the register does not take would be refused and counted as a guest
                    // error, which would upset the counts the tests compare. A register without
                    // read widths adds no entry.
                    if (!vmmgrWidthIn(reg.readWidths, width))
                        continue;
                    // Zeroed so that a narrow read leaves the upper bytes of v at 0 and two
                    // snapshots can be compared with ==.
                    uint8_t data[8] = {};
                    EXPECT_EQ(access(static_cast<Device>(d), false, reg.offset, width, data), 0);
                    uint64_t v = 0;
                    std::memcpy(&v, data, 8);
                    // The width is part of the key, so a register readable at several widths has
                    // one entry for each, such as one ending in "/1" and one in "/4".
                    values[std::string(kNames[d]) + "." + reg.name + "/" + std::to_string(width)] = v;
                }
            }
        }
        return values;
    }

    std::unique_ptr<VmmgrMachineSim> machine;
    std::unique_ptr<Simguest> guest;
    // These point to drivers added to the guest, so they are to be used only while it exists;
    // TearDown() resets it first.
    SimguestCamera* camera = nullptr;
    SimguestAudio* audio = nullptr;
    SimguestVmsg* vmsg = nullptr;
    std::map<std::string, uint64_t> powerOn;
};

// One rule for every device: a refused access reads all ones, changes
// nothing, is counted and logged as one guest error, and answers 0.
TEST_F(PlayerDevices, EveryDeviceRefusesAnAccessTheSameWay)
{
    // One access and its operands. The value matters for writes only, and its default of 1 serves
    // the cases refused for their width, offset or direction.
    struct Case {
        Device device;
        const char* what;
        bool write;
        uint64_t offset;
        uint32_t width;
        uint64_t value = 1;
    };
    // A case should break one rule, so that the refusal has one cause. The 4-byte address writes
    // use 0x200000, which is aligned, leaving the width as the reason; the misaligned ones use the
    // full 8 bytes with 0x200002, 0x200001 or 0x200006, which leave 2, 1 and 2 when divided by 4.
    // The second aperture is aligned and 8 bytes wide, and is refused because the driver already
    // handed one over during the boot in SetUp().
    const Case cases[] = {
        { kSerial, "a 2-byte read", false, SER_REG_LSR, 2 },
        { kSerial, "a read of the transmit port", false, SER_REG_DATA, 1 },
        { kSerial, "a write of the line status", true, SER_REG_LSR, 1 },
        { kSerial, "a 4-byte write", true, SER_REG_LCR, 4, 0x83 },
        { kSerial, "a modem control other than 0x03", true, SER_REG_MCR, 1, 0x0B },
        { kCamera, "a 2-byte read", false, CAM_REG_CONTROL, 2 },
        { kCamera, "a read of a write-only register", false, CAM_REG_WIDTH, 4 },
        { kCamera, "a write between registers", true, 0x3C, 4 },
        { kCamera, "a 3-byte write", true, CAM_REG_STATUS, 3 },
        { kCamera, "slot 2", true, CAM_REG_ENQUEUE_SLOT, 4, 2 },
        { kCamera, "a control area not 4-byte aligned", true, CAM_REG_CONTROL_ADDRESS, 8, 0x200002 },
        { kCamera, "a frame area not 4-byte aligned", true, CAM_REG_FRAME_ADDRESS, 8, 0x200001 },
        { kAudio, "any read", false, AudRegDoorbell, 4 },
        { kAudio, "a write between registers", true, 0x10, 4 },
        { kAudio, "a 4-byte shared address", true, AudRegSharedAddress, 4, 0x200000 },
        { kAudio, "a shared memory not 4-byte aligned", true, AudRegSharedAddress, 8, 0x200002 },
        { kPipe, "any read", false, HST_REG_DOORBELL, 4 },
        { kPipe, "a 2-byte doorbell", true, HST_REG_DOORBELL, 2 },
        { kPipe, "a 4-byte address", true, HST_REG_CONTROL_ADDRESS, 4, 0x200000 },
        { kPipe, "a write past the registers", true, 0x30, 4 },
        { kPipe, "a control area not 4-byte aligned", true, HST_REG_CONTROL_ADDRESS, 8, 0x200006 },
        { kPipe, "a doorbell for cid 135", true, HST_REG_DOORBELL, 4, 135 },
        { kVmsg, "a read past ApertureSize", false, 0x08, 4 },
        { kVmsg, "a 16-byte read", false, VmsgRegApertureSize, 16 },
        { kVmsg, "a write of ApertureSize", true, VmsgRegApertureSize, 8 },
        { kVmsg, "a 2-byte Connect", true, VmsgRegConnect, 2, vmsgTag("inp") },
        { kVmsg, "a second aperture", true, VmsgRegApertureAddress, 8, 0x200000 },
        { kVmsg, "a Release of cid 99", true, VmsgRegRelease, 4, 99 },
    };
    XplTestLog log;
    const std::map<std::string, uint64_t> before = readable();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << kNames[c.device] << ": " << c.what);
        VmmgrPciDevice& dev = device(c.device);
        // The baselines are taken anew for each case, so the errors and lines of earlier refusals
        // do not count towards this one.
        const uint64_t errors = dev.guestErrorCount();
        const size_t lines = XplTestLog::lines().size();
        const size_t apertures = machine->engine().apertureCount();
        // Sixteen bytes hold the widest access in the table, the 16-byte read.
        uint8_t data[16];
        // The pattern differs from 0xFF, so a callback that leaves the buffer untouched fails the
        // all-ones check.
        std::memset(data, 0x5A, sizeof data);
        if (c.write)
            std::memcpy(data, &c.value, 8);
        EXPECT_EQ(access(c.device, c.write, c.offset, c.width, data), 0) << "answered as done";
        if (!c.write) {
            // A port read fills the whole 32-bit value.
            const uint32_t filled = c.device == kSerial ? 4 : c.width;
            for (uint32_t i = 0; i < filled; ++i)
                EXPECT_EQ(data[i], 0xFF) << "byte " << i << " of a refused read";
        }
        EXPECT_EQ(dev.guestErrorCount(), errors + 1) << "one guest error";
        // At least one line, not exactly one, since other code may log during the access; the
        // error count above is the exact check.
        EXPECT_GE(XplTestLog::lines().size(), lines + 1) << "and its line";
        EXPECT_EQ(machine->engine().apertureCount(), apertures) << "nothing mapped or let go";
    }
    // Compared once after all the cases, so a difference here names the register but not the
    // access that changed it.
    EXPECT_EQ(readable(), before) << "no readable register changed";
    for (const XplLogLine& l : XplTestLog::lines())
        EXPECT_EQ(l.text.find("pciReadFn failed"), std::string::npos) << "no back end saw a failure";
}

// A machine reset: every readable register at its power-on value, every
// aperture of the guest's memory let go, every channel and stream ended; the
// guest sets the devices up again as after a boot and they serve it.
TEST_F(PlayerDevices, AResetComesBackToThePowerOnState)
{
    // The drivers' steps belong on the guest thread, so they go through run(). Each device gets
    // some state here that the checks after the reset can find missing.
    ASSERT_TRUE(guest->run([&](Simguest& g) {
        camera->setSize(64, 48);
        camera->setMirror(true);
        camera->stream(false, true);
        camera->pci()->write<uint32_t>(0, SimguestCamera::RegStatus, 1);
        g.ioDevices()[0].out(SER_BASE_PORT + SER_REG_IER, 0x05, 1);
        // With no line end the character stays in the serial device's line, so the empty line
        // expected later shows that the reset dropped it.
        g.ioDevices()[0].out(SER_BASE_PORT + SER_REG_DATA, 'x', 1); // half a line
        audio->playbackInit();
        audio->playbackConfig({});
        audio->playbackStart();
    }));
    ASSERT_TRUE(audSync());
    // Without this the comparison after the reset could pass even if the reset did nothing. The
    // aperture count below guards its own check in the same way.
    ASSERT_NE(readable(), powerOn) << "the guest changed registers";
    ASSERT_GE(machine->engine().apertureCount(), 4u)
        << "control and frame areas, shared memory, aperture, ...";
    uint8_t* sent = vmsgGetSendBuffer(0);
    ASSERT_NE(sent, nullptr) << "the input channel is connected";
    ASSERT_EQ(vmsgSendBuffer(0, sent), 0);
    // Shows the channel worked, so the null send buffer after the reset is the effect of the reset
    // and not of a channel that never connected.
    ASSERT_TRUE(guest->journal().waitFor("vmsg", "message", SIMGUEST_WAIT));

    // This resets the devices, not the guest's drivers: the messaging driver still holds its old
    // channels and aperture until onBoot() runs again below.
    vmmgrResetDevices(*machine);
    EXPECT_EQ(readable(), powerOn);
    EXPECT_EQ(machine->engine().apertureCount(), 0u) << "every device let its apertures go";
    EXPECT_EQ(serGetState().line, "");
    EXPECT_EQ(serGetState().ier, 0);
    const AudSnapshot a = audSnapshot();
    EXPECT_FALSE(a.sharedMapped);
    EXPECT_EQ(a.playbackState, AudStopped);
    EXPECT_FALSE(a.playbackOpen);
    EXPECT_EQ(vmsgGetSendBuffer(0), nullptr) << "channels are disconnected";
    EXPECT_EQ(hstLiveStreams(), 0);

    // Set up again, the devices serve the guest.
    ASSERT_TRUE(guest->run([&](Simguest& g) {
        // Calling the boot step again hands over newly allocated memory and reconnects both
        // services in the same order, so the input channel is expected at cid 0 once more.
        vmsg->onBoot(g);
        audio->useSharedMemory(g.memory().alloc(SIMGUEST_AUDIO_SHARED_SIZE));
        audio->playbackInit();
    }));
    uint8_t* buffer = vmsgGetSendBuffer(0);
    ASSERT_NE(buffer, nullptr);
    std::memcpy(buffer, "back", 4);
    // Taken before the send, so the wait starts after the message journalled before the reset.
    // Waiting from the start would find that old one and pass without a new delivery.
    const size_t mark = guest->journal().size();
    EXPECT_EQ(vmsgSendBuffer(0, buffer), 0);
    EXPECT_TRUE(guest->journal().waitFor("vmsg", "message", SIMGUEST_WAIT, mark));
    ASSERT_TRUE(audSync());
    EXPECT_TRUE(audSnapshot().sharedMapped);
}

} // namespace
