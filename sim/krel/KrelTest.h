#pragma once
// Test controls of the runtime stand-in (libVBoxCAPI.so). Tests link the
// library (or resolve these names from it); a process that cannot reach
// them names a script file in the environment instead:
//
//   KBO_TEST_KREL_SCRIPT=/path/script.json, read at each client start:
//   {"fail": {"IMachine::put_CPUCount": {"hr": "0x80004005", "count": 1}},
//    "powerUpErrors": ["VERR_VMX_NO_VMX"]}
//
// Method names in the journal and in scripted failures are
// "Interface::Method" as in krel/KrelCapi.h (for example
// "IConsole::PowerUp", "IEventSource::GetEvent"); the client start is
// "Client::Initialize".

#include <cstdint>

class Simguest;

extern "C" {

// Forgets scripted failures, queued power-up errors, the journal and the guest set-up.
void krelTestReset();
// The next count calls of method fail with hr before doing anything (count
// -1: every call until reset).
void krelTestFail(const char* method, int32_t hr, int32_t count);
// The next power-up ends in an error whose text is text (queued, in order).
void krelTestQueuePowerUpError(const char* text);
// Every interface call so far, one line each: "Interface::Method args".
const char* krelTestJournal();
void krelTestClearJournal();

// Called with the guest of every machine that powers up, before the guest
// starts, in place of the Android image's drivers, so that a test chooses
// the guest's drivers (krelTestAddAndroidDrivers adds the image's ones).
using KrelTestGuestSetup = void (*)(Simguest* guest, void* context);
void krelTestSetGuestSetup(KrelTestGuestSetup setup, void* context);
// The drivers the Android image brings: serial console, camera, graphics
// pipe and messaging device with its services (sim/simguest).
void krelTestAddAndroidDrivers(Simguest* guest);
// The guest of the running machine of that name, or null.
Simguest* krelTestGuest(const char* machineName);
// The state of the machine of that name in this process (KrelMachineState),
// 0 when this process does not know it.
uint32_t krelTestMachineState(const char* machineName);
// A running machine meets a runtime error: the runtime pauses it (unless
// fatal, which aborts it) and reports the error event with that identifier
// ("HostMemoryLow", "DevAHCI_DISKFULL"). 0, or -1 when no such machine runs.
int krelTestRaiseRuntimeError(const char* machineName, const char* id, int32_t fatal);
}
