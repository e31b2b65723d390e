#pragma once
// The runtime (Krel) back end: the VmmgrHypervisor whose name is "vbox", its
// process-wide start, the opening of an instance's machine, and the runtime
// side of instance management (clones, instances from an image's machine
// template, machine-file edits, disk copies with progress and cancel).
//
// Files, with D the data directory and I the install directory:
//   D/Engine/Manager/KrelGlobal.xml        the runtime's global settings (must not be empty)
//   D/Engine/<inst>/<inst>.krel            the machine file, and its "-prev" copy
//   D/Engine/<inst>/Android.krel.in        the template of an instance made from its image
//   D/Engine/<inst>/Data.vhdx|.vhd|.vdi    the data disk, and its pristine "Data_orig" copy
//   I/QV-Vdes-Service.dll                  the device module named in new machine files
//
// The player registers the back end with vmmgrVboxRegister before
// VmmgrHypervisor::init.

#include "vmmgr/Vmmgr.h"

#include <atomic>
#include <memory>
#include <string>

class VmmgrHypervisorVbox : public VmmgrHypervisor {
public:
    // Ends the runtime client.
    ~VmmgrHypervisorVbox() override;
    std::string name() const override;
    // Throws VmmgrLowDiskSpace, VmmgrKrelNotFound, VmmgrHypervisorInitFailed
    // or VmmgrMachineOpenFailed.
    std::unique_ptr<VmmgrMachine> openMachine(std::string instanceName) override;

    // Sets VBOX_APP_HOME to the install directory, checks the global settings
    // file and starts the runtime client; throws VmmgrHypervisorInitFailed.
    static void init();
    // Creates instance target as a clone of source, with a copy of the
    // source's data disk (or of its pristine copy); throws
    // VmmgrInstanceCreationFailed whose text is the decimal error code.
    static void createInstance(const std::string& source, const std::string& target, bool fromOriginalDisk);
    // Makes the instance's machine file from its template, registers it and
    // makes the pristine disk copy; throws VmmgrInstanceCreationFailed.
    static void createInstanceForNewImage(const std::string& instanceName);
    // Writes a copy of sourceFile under a new name and identifier, without its
    // media registry, to targetFile. Failures are only logged.
    static void editVmFile(
        const char* newName, const char* sourceFile, const char* targetFile, const char* uuidText);
    // Copies a disk image in 1 MiB chunks with progress and cancel, then
    // gives the copy its own identifier in the runtime: 0, -1 (cancelled, or
    // an open, read, write or size check failed), or vmmgrGlueSetId's result.
    static int copyMedium(const std::string& sourcePath, const std::string& targetPath);
    // Asks a running copy to stop.
    static void cancelCloning();
    // Percent of the current or last copy (every chunk counts as a full MiB).
    static int cloneProgress();
};

// Registers the back end ("vbox") with the process-wide operations.
int vmmgrVboxRegister();

// A new random identifier in the braces form, lower-case hexadecimal.
std::string vmmgrVboxNewUuid();

// True for a name that can be one folder or file name of an instance: not
// empty, not "." or "..", without "/", "\" or control characters.
bool vmmgrVboxIsSafeName(const std::string& name);

// The text with the five XML special characters written as entities and
// tab, line feed and carriage return as character references, safe inside
// an attribute value or element text.
std::string vmmgrVboxXmlEscape(const std::string& text);

// Tests only: the next file written through the back end's atomic writer
// (machine files, the restored machine file) fails with err (0: no fault).
void vmmgrVboxSetWriteFaultForTest(int err);
