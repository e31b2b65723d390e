/*
 * Gives fuzz targets a quiet log, throwaway folders and settings, and a machine that is built once
 * and reset between inputs. The folder helpers work through the environment: kboFuzzTempRoot sets
 * KBO_ROOT, kboFuzzConfStore calls it, and kboFuzzDataFolder needs it set. KboFuzzMachine passes
 * register accesses to the engine and remembers the guest areas it has handed out, so that reset
 * can zero them.
 */
#include "testkit/KboFuzz.h"

#include "conf/Conf.h"
#include "utl/UtlDirs.h"
#include "vmmgr/VmmgrPciDevice.h"
#include "xpl/Xlog.h"
#include "xpl/Xreg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace {

int quietEnabled(int, int) { return 0; }
int quietWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

} // namespace

void kboFuzzQuietLog()
{
    static const XlogFuncs quiet = { &quietEnabled, &quietWrite };
    xlogLibInit(&quiet, "");
}

namespace {

// The folders this process made; removed when it exits normally (a crash
// leaves them for a look).
std::vector<std::filesystem::path>& tempRoots()
{
    static std::vector<std::filesystem::path> roots;
    return roots;
}

void removeTempRoots()
{
    for (const std::filesystem::path& root : tempRoots()) {
        // The error code keeps remove_all from throwing out of an exit handler, and one stubborn
        // folder does not stop the rest.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
}

} // namespace

std::filesystem::path kboFuzzTempRoot()
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char dir[] = "/tmp/kbo-fuzz-XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        std::abort();
    }
    // Registered once, with the first folder. The tempRoots call constructs the list before atexit
    // runs, and exit works in reverse order, so the handler still finds the list alive.
    if (tempRoots().empty())
        std::atexit(removeTempRoots);
    tempRoots().emplace_back(dir);
    setenv("KBO_ROOT", dir, 1);
    return dir;
}

void kboFuzzInstallDirBesideBinary()
{
    const char* dir = std::getenv("KBO_INSTALL_DIR");
    if (dir && *dir)
        return;
    std::error_code ec;
    // For /b/fuzz/target this gives /b/install; if the link cannot be read, the variable stays as
    // it was.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        setenv("KBO_INSTALL_DIR", (self.parent_path().parent_path() / "install").c_str(), 1);
}

void kboFuzzConfStore(const char* instance)
{
    confInit((kboFuzzTempRoot() / "kestrabox.conf").string(), false, false);
    confCreateInstance(instance);
    confSetCurrentInstance(instance);
}

std::filesystem::path kboFuzzDataFolder()
{
    const char* root = std::getenv("KBO_ROOT");
    if (!root) {
        std::fputs("kboFuzzDataFolder: KBO_ROOT is not set\n", stderr);
        std::abort();
    }
    const std::filesystem::path data = std::filesystem::path(root) / "data";
    std::error_code ec;
    std::filesystem::create_directories(data / "Logs", ec);
    if (ec
        || !xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string())) {
        std::fprintf(stderr, "kboFuzzDataFolder: %s not usable\n", data.c_str());
        std::abort();
    }
    // Only after the registry value is written, so that the next lookup finds the new folder and
    // not a cached one.
    utlResetDirCachesForTest();
    return data;
}

KboFuzzMachine::KboFuzzMachine(const std::function<void(VmmgrMachine&)>& add, VmmgrMachineSimConfig config)
    : mMachine(config)
{
    // The devices have to be in the list before start, which attaches them.
    add(mMachine);
    mMachine.start();
    const auto& functions = mMachine.engine().pciFunctions();
    if (!functions.empty())
        mSlot = functions.back().slot;
}

void KboFuzzMachine::reset()
{
    vmmgrResetDevices(mMachine);
    for (const Area& a : mAreas)
        mMachine.engine().zeroGuest(a.gpa, a.bytes);
}

uint8_t* KboFuzzMachine::guestArea(uint64_t gpa, uint64_t bytes)
{
    // A target asks for its areas on every input; returning the known one keeps mAreas from
    // growing. Both address and size must match.
    for (const Area& a : mAreas)
        if (a.gpa == gpa && a.bytes == bytes)
            return a.host;
    uint8_t* host = mMachine.engine().guestPointer(gpa, bytes);
    if (!host) {
        std::fprintf(stderr, "fuzz: no guest memory at %#llx (%llu bytes)\n",
            static_cast<unsigned long long>(gpa), static_cast<unsigned long long>(bytes));
        std::abort();
    }
    mAreas.push_back({ gpa, host, bytes });
    return host;
}

int KboFuzzMachine::write(uint64_t offset, const void* data, uint32_t width)
{
    return mMachine.engine().barWrite(mSlot, 0, offset, data, width);
}

int KboFuzzMachine::read(uint64_t offset, void* data, uint32_t width)
{
    return mMachine.engine().barRead(mSlot, 0, offset, data, width);
}

bool KboFuzzMachine::registerAccess(const KboFuzzRecord& r, uint64_t span, uint32_t maxWidth)
{
    if (r.op > 1)
        return false;
    // The value fills the first 8 bytes; wider writes send zeros after it.
    uint8_t bytes[16] = {};
    std::memcpy(bytes, &r.value, 8);
    // The + 1 lets both 0 and the maximum occur: with maxWidth 8, a width byte of 13 becomes 13 %
    // 9 = 4. The cap keeps the access inside the 16-byte buffer.
    const uint32_t width = r.width % (std::min<uint32_t>(maxWidth, sizeof bytes) + 1);
    // span must not be 0. Only the start is kept below it: with span 256, an 8-byte access at 255
    // runs past the end.
    if (r.op == 0)
        write(r.offset % span, bytes, width);
    else
        read(r.offset % span, bytes, width);
    return true;
}
