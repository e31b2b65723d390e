#pragma once
// The core service thread: the life of the instance's virtual machine.
//
// Started once by the module start-up and joined after the event loop, it
// chooses the hypervisor back end, checks the instance's image against it,
// opens the machine, gives it its devices and the guest-side services in a
// fixed order (serial port, guest input, camera, audio, graphics pipe, host
// calls, guest calls, then the messaging device), picks the host adb port,
// powers the machine on and waits for it to end. A machine held for lack of
// disk space or memory waits for the GUI's answer (plrVmErrorAnswer).
// Everything a window must see is posted to the GUI thread.

#include <cstdint>
#include <string>

// The thread's body; its outcome is left in coreSvcErr, lastError and in the
// continuations it posts (the quit continuation when it ends without error).
void plrCoreSvcThreadEntry();

// The first port of [firstPort, endPort) that a TCP socket can bind, on the
// dual-stack any-address (anyAddress) or the IPv4 loopback address; firstPort
// when none can ("Host port not available in range ..."). The port is only
// probed: it is free again on return.
int plrGetAvailablePort(int firstPort, int endPort, bool anyAddress);

// The Hyper-V data-disk conversion prompt; blocks the core service thread
// until the GUI answers: 0 converted (go on), -1 declined (end).
int plrConvertDataDisk();

// Waits until no data-disk conversion worker runs any more (main, before the
// process ends: a conversion must not be cut off half-way).
void plrWaitForDiskConversions();

// The camera device's start callback (GUI thread): the camera statistics once
// a package, and the multiple-camera prompt once a process.
void plrShowMultipleCameraAttachedInfo(const std::string& description, int32_t count, const std::string& info,
    const std::string& supportedResolutions, const std::string& selectedResolution);

// GUI thread, after the machine was powered on: the "vm_started" statistics.
void plrOnMachineStarted();

// Registers the hypervisor back ends of this build with the machine layer;
// before the core service thread starts.
void plrRegisterBackends();
