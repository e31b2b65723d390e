#pragma once
// Machine errors. Each class reports its own name as its message, and the
// player catches each one by class to show its own dialog. Before a throw the
// thrower writes the exception line ("EXCEPTION: file:line function()") at
// level "E" under its module's tag; VMMGR_THROW does both for this module.

#include "xpl/Xexception.h"
#include "xpl/Xlog.h"

#include <string>

class VmmgrException : public Xexception {
public:
    VmmgrException()
        : Xexception("VmmgrException")
    {
    }

protected:
    explicit VmmgrException(const char* what)
        : Xexception(what)
    {
    }
    explicit VmmgrException(const std::string& what)
        : Xexception(what)
    {
    }
};

// A subclass with no data whose what() is its class name.
#define VMMGR_EXCEPTION_CLASS(Name)                                                                          \
    class Name : public VmmgrException {                                                                     \
    public:                                                                                                  \
        Name()                                                                                               \
            : VmmgrException(#Name)                                                                          \
        {                                                                                                    \
        }                                                                                                    \
    }

VMMGR_EXCEPTION_CLASS(VmmgrHypervisorMismatch);
VMMGR_EXCEPTION_CLASS(VmmgrHypervisorInitFailed);
VMMGR_EXCEPTION_CLASS(VmmgrHypervisorSelectionFailed);
VMMGR_EXCEPTION_CLASS(VmmgrHypervisorSelectionFailedHypervEnabled);
VMMGR_EXCEPTION_CLASS(VmmgrMachineOpenFailed);
VMMGR_EXCEPTION_CLASS(VmmgrMachineStartFailed);
VMMGR_EXCEPTION_CLASS(VmmgrMachineStartOpenNetworkFailed);
VMMGR_EXCEPTION_CLASS(VmmgrMachineDeviceInitFailed);
VMMGR_EXCEPTION_CLASS(VmmgrMachineDriverLoadFailed);
VMMGR_EXCEPTION_CLASS(VmmgrMachineStartFailedForAmdCpu);
VMMGR_EXCEPTION_CLASS(VmmgrMachineStartFailedNeedsPlusMode);
VMMGR_EXCEPTION_CLASS(VmmgrMachineConfigurationFailed);
VMMGR_EXCEPTION_CLASS(VmmgrMachineStopFailed);
VMMGR_EXCEPTION_CLASS(VmmgrMachineWaitFailed);
VMMGR_EXCEPTION_CLASS(VmmgrLowDiskSpace);
VMMGR_EXCEPTION_CLASS(VmmgrDataDiskCorrupted);
VMMGR_EXCEPTION_CLASS(VmmgrKrelNotFound);

#undef VMMGR_EXCEPTION_CLASS

// The one class that may also carry a message (the runtime's error code as
// decimal text); default-constructed, its message is its class name.
class VmmgrInstanceCreationFailed : public VmmgrException {
public:
    VmmgrInstanceCreationFailed()
        : VmmgrException("VmmgrInstanceCreationFailed")
    {
    }
    explicit VmmgrInstanceCreationFailed(const std::string& what)
        : VmmgrException(what)
    {
    }
};

// Writes the exception line under VMMGR, then throws a default-constructed
// object of the class:  VMMGR_THROW(VmmgrMachineStartFailed);
#define VMMGR_THROW(Class)                                                                                   \
    do {                                                                                                     \
        XLOG_EXCEPTION(XLOG_MOD_VMMGR);                                                                      \
        throw Class();                                                                                       \
    } while (0)
