#pragma once
// The record of one emulated device in a machine's device list.
//
// The device list is handed by address, as the vector object itself, to the
// runtime's device module, a separate library that reads and writes the
// records in place. The layout of VmmgrDevice and VmmgrDeviceRegion is
// therefore an interface between libraries and fixed: a 64-bit process whose
// std::string is 32 bytes and whose std::vector is three pointers. The
// static_asserts below hold it to that on this compiler.
//
// A device builds a local record, appends a copy with VmmgrMachine::addDevice
// before the machine starts, and keeps the returned index (never a pointer:
// records move while the list grows). The back end calls the callbacks from
// its own threads from start until the machine is destroyed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum VmmgrDeviceKind : int32_t {
    VmmgrDeviceKindPci = 0, // a PCI function with memory BARs
    VmmgrDeviceKindIoPorts = 1, // a range of I/O ports
};

// Callbacks return 0 for success, otherwise an XERR code (22 for a bad access size).
using VmmgrIoReadFn = int (*)(uint16_t port, uint32_t* valueOut, uint32_t size);
using VmmgrIoWriteFn = int (*)(uint16_t port, uint32_t value, uint32_t size);
// offset: byte offset into the register region; data: the bytes to fill (read)
// or the bytes the guest wrote (write); length: access width in bytes.
using VmmgrPciReadFn = int (*)(uint64_t offset, uint8_t* data, uint32_t length);
using VmmgrPciWriteFn = int (*)(uint64_t offset, const uint8_t* data, uint32_t length);
// Called when the back end tears the device down; devices destroy the
// guest-memory apertures they created.
using VmmgrPciTeardownFn = void (*)();
// Called by a back end that maps whole shared-memory regions itself, after it
// has stored the region's host address in *slot.
using VmmgrRegionMappedFn = void (*)(uint32_t regionNumber, void** slot);

// One region of a PCI device (32 bytes).
struct VmmgrDeviceRegion {
    uint32_t number = 0; // 0, 1, 2 in the order of the list
    uint32_t intercepted = 0; // 1: registers (pciReadFn/pciWriteFn); 0: shared memory
    uint64_t size = 0; // bytes; 64 for every register region of this program
    void** hostAddressSlot = nullptr; // shared memory: receives the region's host address
    VmmgrRegionMappedFn mappedFn = nullptr; // shared memory: may be null
};

// PCI configuration space image: 64 little-endian dwords.
inline constexpr size_t VMMGR_CONFIG_DWORDS = 64;

// One emulated device (408 bytes).
struct VmmgrDevice {
    VmmgrDeviceKind kind = VmmgrDeviceKindPci;
    std::string name; // short name, e.g. "kboserial"
    std::string description; // e.g. "KestraBox Serial Device"
    uint32_t ioBasePort = 0; // IoPorts: first port
    uint32_t ioPortCount = 0; // IoPorts: number of ports
    VmmgrIoReadFn ioReadFn = nullptr;
    VmmgrIoWriteFn ioWriteFn = nullptr;
    // Pci: dword 0 is the vendor id (low 16 bits) and device id (high 16
    // bits); the device leaves the rest 0 and the back end fills it in.
    uint32_t configSpace[VMMGR_CONFIG_DWORDS] = {};
    std::vector<VmmgrDeviceRegion> regions; // Pci only
    VmmgrPciReadFn pciReadFn = nullptr;
    VmmgrPciWriteFn pciWriteFn = nullptr;
    VmmgrPciTeardownFn pciTeardownFn = nullptr; // may be null
    void* handle = nullptr; // the back end's handle of the device, written by the back end
};

// The fixed layout. offsetof on a class with std::string members is
// conditionally supported; g++ answers it and warns, so the warning is
// silenced only here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(std::string) == 32 && sizeof(std::vector<int>) == 24 && sizeof(void*) == 8,
    "the device record layout needs a 64-bit process with 32-byte strings and 24-byte vectors");
static_assert(sizeof(VmmgrDeviceKind) == 4);
static_assert(sizeof(VmmgrDeviceRegion) == 32);
static_assert(offsetof(VmmgrDeviceRegion, number) == 0);
static_assert(offsetof(VmmgrDeviceRegion, intercepted) == 4);
static_assert(offsetof(VmmgrDeviceRegion, size) == 8);
static_assert(offsetof(VmmgrDeviceRegion, hostAddressSlot) == 16);
static_assert(offsetof(VmmgrDeviceRegion, mappedFn) == 24);
static_assert(sizeof(VmmgrDevice) == 408);
static_assert(offsetof(VmmgrDevice, kind) == 0);
static_assert(offsetof(VmmgrDevice, name) == 8);
static_assert(offsetof(VmmgrDevice, description) == 40);
static_assert(offsetof(VmmgrDevice, ioBasePort) == 72);
static_assert(offsetof(VmmgrDevice, ioPortCount) == 76);
static_assert(offsetof(VmmgrDevice, ioReadFn) == 80);
static_assert(offsetof(VmmgrDevice, ioWriteFn) == 88);
static_assert(offsetof(VmmgrDevice, configSpace) == 96);
static_assert(offsetof(VmmgrDevice, regions) == 352);
static_assert(offsetof(VmmgrDevice, pciReadFn) == 376);
static_assert(offsetof(VmmgrDevice, pciWriteFn) == 384);
static_assert(offsetof(VmmgrDevice, pciTeardownFn) == 392);
static_assert(offsetof(VmmgrDevice, handle) == 400);
#pragma GCC diagnostic pop
