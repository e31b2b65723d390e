#pragma once
// A simulated guest for the player's tests: a machine whose guest keeps a
// request open on "gcal" and journals every guest call the player makes.
// One a process (the messaging device is); make it after the configuration
// store, before the code under test sends.

#include <memory>
#include <string>
#include <vector>

class Simguest;
class VmmgrMachineSim;

class PlrTestGuest {
public:
    PlrTestGuest();
    ~PlrTestGuest();
    PlrTestGuest(const PlrTestGuest&) = delete;
    PlrTestGuest& operator=(const PlrTestGuest&) = delete;

    // The guest calls so far, "Name arg arg ..." (integers in decimal:
    // "SetVolume 0 7").
    std::vector<std::string> calls() const;
    // Waits until n guest calls have arrived in all; false when they did not
    // within the simulated guest's wait.
    bool waitCalls(size_t n) const;

private:
    std::unique_ptr<VmmgrMachineSim> machine;
    std::unique_ptr<Simguest> guest;
};
