#pragma once
// What the device and decoder fuzz targets share (src/MODULE/fuzz/).
//
// A device target reads its input as 12-byte records, little-endian:
//   u8 op, u8 width, u16 offset, u64 value
// what each op does is the target's; kboFuzzRecords hands them over one by
// one (a trailing part shorter than a record is ignored).
//
// KboFuzzMachine is the simulated machine of a device target: built and
// started once a process with the device on it and no guest program (the
// target is the guest), then reset between inputs as a machine reset does
// (every device back at power-on, the guest memory the target uses zeroed),
// so that a target runs thousands of inputs a second:
//
//   static KboFuzzMachine machine([](VmmgrMachine& m) { audLibInit(m); });
//   machine.reset();
//   uint8_t* shared = machine.guestArea(kSharedGpa, AUD_SHARED_SIZE);
//   kboFuzzRecords(data, size, [&](const KboFuzzRecord& r) { ... machine.write(...); });

#include "simvm_vmmgr/VmmgrMachineSim.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

struct KboFuzzRecord {
    uint8_t op = 0;
    uint8_t width = 0;
    uint16_t offset = 0;
    uint64_t value = 0;
};
inline constexpr size_t KBO_FUZZ_RECORD_SIZE = 12;

// Calls fn(record) for each whole record of the input, in order.
template <typename Fn> void kboFuzzRecords(const uint8_t* data, size_t size, Fn&& fn)
{
    for (size_t at = 0; at + KBO_FUZZ_RECORD_SIZE <= size; at += KBO_FUZZ_RECORD_SIZE) {
        KboFuzzRecord r;
        r.op = data[at];
        r.width = data[at + 1];
        std::memcpy(&r.offset, data + at + 2, 2);
        std::memcpy(&r.value, data + at + 4, 8);
        fn(r);
    }
}

// Installs a logger that writes nothing (and formats nothing): a target's
// guest errors would otherwise drown the fuzzer's own output.
void kboFuzzQuietLog();

// KBO_ROOT set to a fresh temporary folder; returns it. The folder goes
// when the process exits normally.
std::filesystem::path kboFuzzTempRoot();

// KBO_INSTALL_DIR, unless it names a folder already, set to the "install"
// folder beside the one that holds this binary's folder (build/install for
// build/tests, build/bench and build/fuzz), where the stand-ins are.
void kboFuzzInstallDirBesideBinary();

// A configuration store of its own for targets whose code reads settings:
// KBO_ROOT and "kestrabox.conf" in a fresh temporary folder, the instance
// created and current.
void kboFuzzConfStore(const char* instance);

// The product's data folder for targets and benchmarks whose code writes
// there: "data" (with its "Logs") under KBO_ROOT, made, registered as the
// data folder and the folder caches reset; KBO_ROOT must be set (as
// kboFuzzConfStore does). Returns its path.
std::filesystem::path kboFuzzDataFolder();

class KboFuzzMachine {
public:
    // add appends the device(s) to the machine, as the player's start-up does.
    explicit KboFuzzMachine(const std::function<void(VmmgrMachine&)>& add,
        VmmgrMachineSimConfig config = { 64, SimvmSharedRegions::GuestMemory });
    KboFuzzMachine(const KboFuzzMachine&) = delete;
    KboFuzzMachine& operator=(const KboFuzzMachine&) = delete;

    // The start of an input: a machine reset (vmmgrResetDevices), then every
    // guest area handed out so far zeroed.
    void reset();
    // Guest RAM at gpa for the target to fill (zeroed at each reset).
    uint8_t* guestArea(uint64_t gpa, uint64_t bytes);

    // The last device's registers (region 0), as the guest accesses them.
    int write(uint64_t offset, const void* data, uint32_t width);
    int read(uint64_t offset, void* data, uint32_t width);
    // Ops 0 and 1 of every device target: a register write of the record's
    // value (0) or a read (1) at offset % span, width % (maxWidth + 1) bytes;
    // false for any other op, which is the target's.
    bool registerAccess(const KboFuzzRecord& r, uint64_t span, uint32_t maxWidth);
    template <typename T> int write(uint64_t offset, T value) { return write(offset, &value, sizeof value); }

    VmmgrMachineSim& machine() { return mMachine; }
    SimvmMachine& engine() { return mMachine.engine(); }

private:
    struct Area {
        uint64_t gpa;
        uint8_t* host;
        uint64_t bytes;
    };
    VmmgrMachineSim mMachine;
    uint32_t mSlot = 0;
    std::vector<Area> mAreas;
};
