#pragma once
// One running machine of the runtime: the simulated machine (sim/simvm)
// with the devices of the machine file's device modules and the simulated
// guest (sim/simguest).

#include "KrelRuntime.h"

#include <functional>
#include <memory>
#include <string>

class Simguest;
class SimvmMachine;

class KrelVm {
public:
    // Builds the machine of config: guest memory, the devices of its device
    // modules, the guest. onEnded is called once, on a guest thread, when the
    // guest ends the machine by itself (not after powerDown); it must not
    // destroy the KrelVm. null, with the runtime's error text in *errorText,
    // when the machine cannot be built.
    static std::unique_ptr<KrelVm> build(
        const KrelMachineConfig& config, std::function<void(int code)> onEnded, std::string* errorText);
    // Starts the guest. False, with *errorText, when it cannot start.
    bool start(std::string* errorText);
    // Powers down when still running.
    ~KrelVm();
    KrelVm(const KrelVm&) = delete;
    KrelVm& operator=(const KrelVm&) = delete;

    // Stops the guest, waits for it, then destructs the device modules.
    // Not on a guest thread.
    void powerDown();
    Simguest* guest();

private:
    KrelVm();
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};
