#pragma once
// Internals of the runtime stand-in (libVBoxCAPI.so): shared state, errors,
// the call journal and scripted failures, machine settings and disk images.

#include "krel/KrelCapi.h"

#include <QDomDocument>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define KREL_EXPORT extern "C" __attribute__((visibility("default")))

// ---- strings -------------------------------------------------------------------------
std::string krelU8(KrelConstBstr text); // null gives ""
KrelBstr krelBstr(const std::string& text); // malloc'd UTF-16
KrelHresult krelOutString(const std::string& text, KrelBstr* out);

// ---- errors --------------------------------------------------------------------------
// Sets the calling thread's pending error and returns code.
KrelHresult krelSetError(KrelHresult code, const std::string& component, const std::string& text);
void krelClearError();
IVirtualBoxErrorInfo* krelNewErrorInfo(
    KrelHresult code, const std::string& component, const std::string& text);

// ---- journal and scripted failures ------------------------------------------------
// Records "method args" in the journal and returns the failure scripted for
// method (0 when none). Every interface method calls it first.
KrelHresult krelEnter(const char* method, const std::string& args = {});
// The next power-up's scripted error text; empty when none is queued.
std::string krelTakePowerUpError();
// Reads the script named by KBO_TEST_KREL_SCRIPT once per client start.
void krelLoadScriptFile();
// The runtime's own log ("KrelRuntime.log" in the home folder).
void krelLog(const std::string& line);

// ---- disk images ------------------------------------------------------------------
// A disk image of the runtime starts with a 512-byte header:
//   "KRELVD1\n" "uuid={...}\n" "format=VHDX\n", zero padding.
inline constexpr size_t KREL_DISK_HEADER_SIZE = 512;
inline constexpr const char* KREL_DISK_MAGIC = "KRELVD1\n";
// 0 and the image's identifier, XERR_NOENT for a missing file, XERR_BADMSG
// for a file that is no image of the runtime, another XERR for I/O failures.
int krelDiskReadUuid(const std::string& path, std::string* uuid);
// Writes a new identifier into an existing image's header.
int krelDiskWriteUuid(const std::string& path, const std::string& uuid);

std::string krelNewUuid(); // "{xxxxxxxx-...}", lower case
bool krelIsUuid(const std::string& text); // braces form
std::string krelNormUuid(const std::string& text); // lower case, braces added

// ---- machine settings ------------------------------------------------------------------
struct KrelMediumEntry {
    std::string uuid;
    std::string location; // absolute
    std::string format;
};

struct KrelRedirect {
    std::string name;
    uint32_t protocol = KREL_NAT_TCP;
    std::string hostIp;
    uint16_t hostPort = 0;
    std::string guestIp;
    uint16_t guestPort = 0;
};

struct KrelAttachment {
    std::string controller;
    int32_t port = 0;
    int32_t device = 0;
    uint32_t type = KREL_DEVICE_HARD_DISK;
    std::string mediumUuid;
};

struct KrelMachineConfig {
    std::string name;
    std::string uuid;
    std::string settingsFile; // absolute
    uint32_t cpus = 1;
    uint32_t ramMb = 1024;
    bool hwVirt = true;
    bool pageFusion = false;
    std::map<std::string, std::string> extraData;
    std::vector<KrelRedirect> redirects; // adapter 0
    std::vector<KrelAttachment> attachments;
    std::vector<KrelMediumEntry> media; // the file's own media registry
    std::vector<std::string> deviceModules; // paths as written
    QDomDocument doc; // the whole file, so that parts this runtime ignores survive a save

    std::string folder() const;
    const KrelAttachment* attachmentAt(const std::string& controller, int32_t port, int32_t device) const;
};

// 0, or an XERR with *error set (XERR_NOENT missing, XERR_BADMSG not a
// machine file of the runtime).
int krelLoadMachineFile(const std::string& path, KrelMachineConfig* config, std::string* error);
// Writes config's settings into its document and saves it: a temporary
// file, synced; the old file becomes the "-prev" copy; the temporary file
// is renamed over the file. 0 or an XERR with *error set.
int krelSaveMachineFile(KrelMachineConfig& config, std::string* error);

// ---- the runtime's registry (KrelGlobal.xml in the home folder) ---------------------
struct KrelRegistryEntry {
    std::string uuid;
    std::string settingsFile;
};

std::string krelGlobalFile(const std::string& home);
int krelReadRegistry(const std::string& home, std::vector<KrelRegistryEntry>* entries, std::string* error);
// Adds (true) or removes (false) an entry under the registry's file lock.
int krelUpdateRegistry(const std::string& home, const KrelRegistryEntry& entry, bool add, std::string* error);
// Creates an empty registry file when there is none.
int krelEnsureRegistry(const std::string& home, std::string* error);

// ---- process-wide state ------------------------------------------------------------------
// What this process knows of one machine, shared by every object of it.
struct KrelMachineData {
    std::mutex mutex;
    std::string uuid;
    KrelMachineConfig config; // as last loaded or saved
    uint32_t state = KREL_MACHINE_POWERED_OFF;
    bool registered = false;
    bool lockedHere = false; // a session of this process holds it
    bool accessible = true; // its settings file could be read
};

// Made once and never destroyed (krelRt): the guest threads of machines a
// client leaves running log into it while the process exits.
struct KrelRuntime {
    std::recursive_mutex mutex; // recursive: logging reads home under it
    std::mutex logMutex; // one line at a time into the runtime's log
    bool clientUp = false;
    std::string home;
    std::map<std::string, std::shared_ptr<KrelMachineData>> machines; // by uuid
    std::map<std::string, std::string> openedMedia; // location -> uuid, opened in this process
};

KrelRuntime& krelRt();

// The data of a machine by identifier, made on first use.
std::shared_ptr<KrelMachineData> krelMachineData(const std::string& uuid);
// Every known medium: registered machines' media registries and the media
// opened in this process (uuid -> location).
std::map<std::string, std::string> krelKnownMedia();
// The location of a medium by identifier, searched in config's registry
// first; empty when unknown.
std::string krelMediumLocation(const KrelMachineConfig& config, const std::string& uuid);
