/*
 * Gives each test its own data directory, registry values, home and configuration store, and
 * resets the runtime's test state before and after. SetUp does not start the client, so a test
 * calls initBackend before makeInstance. Instances are built from the source tree's machine
 * template with new identifiers. The text helpers work in binary mode, so disk images pass through
 * them unchanged.
 */
#include "VmmgrVboxTestKit.h"

#include "vmmgr/vbox/VmmgrGlue.h"
#include "vmmgr/vbox/VmmgrHypervisorVbox.h"

#include "conf/Conf.h"
#include "krel/KrelCapi.h"
#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"
#include "xpl/Xproc.h"
#include "xpl/Xreg.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

fs::path vmmgrVboxSourceDir() { return KBO_SOURCE_DIR; }

void VmmgrVboxTest::SetUp()
{
    data = kboTestMakeDir("data");
    engine = data / "Engine";
    fs::create_directories(engine / "Manager");
    ASSERT_TRUE(xregWriteString(
        XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_INSTALL_DIR, kboTestInstallDir().string()));
    ASSERT_TRUE(
        xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string()));
    // Directory lookups are cached, so the caches are dropped once both values are written;
    // otherwise an earlier test's directory could still be returned.
    utlResetDirCachesForTest();
    ASSERT_TRUE(xregWriteString(XREG_HKEY_CLASSES_ROOT, KREL_CLIENT_CLASS_KEY, KREL_CLIENT_CLASS_VALUE,
        kboTestInstallDir().string()));
    writeText(engine / "Manager" / "KrelGlobal.xml",
        "<?xml version=\"1.0\"?>\n<KrelGlobal version=\"1\">\n <MachineRegistry/>\n</KrelGlobal>\n");
    // The user's folders live in a home of the test's own.
    fs::create_directories(data / "home");
    xprocSetEnv("HOME", (data / "home").string());
    xprocSetEnv("XDG_CONFIG_HOME", (data / "home" / ".config").string());
    xprocSetEnv("VBOX_APP_HOME", "");
    xprocSetEnv("VBOX_USER_HOME", "");

    std::string conf;
    for (const char* inst : { "Nougat32", "Nougat32_1", "Pie64", "Pie64_1" }) {
        // For "Pie64_1" the first line written is kbo.instance.Pie64_1.cpus="2".
        const std::string k = std::string("kbo.instance.") + inst + ".";
        conf += k + "cpus=\"2\"\n" + k + "ram=\"256\"\n" + k + "status.adb_port=\"5565\"\n";
    }
    writeText(data / "kestrabox.conf", conf);
    confFini();
    ASSERT_EQ(confInit((data / "kestrabox.conf").string(), false, false), 0);
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);

    krelTestReset();
    vmmgrGlueSetEventRetryDelay(std::chrono::milliseconds(1));
    vmmgrVboxSetWriteFaultForTest(0);
}

void VmmgrVboxTest::TearDown()
{
    vmmgrGlueTerm();
    krelTestReset();
    confFini();
}

void VmmgrVboxTest::initBackend() { VmmgrHypervisorVbox::init(); }

fs::path VmmgrVboxTest::layOutImage(const std::string& instance, uint64_t diskBytes)
{
    const fs::path dir = engine / instance;
    fs::create_directories(dir);
    // Kept in a variable because the machine file and the disk header must carry the same
    // identifier.
    const std::string dataUuid = vmmgrVboxNewUuid();
    std::string text = readText(vmmgrVboxSourceDir() / "sim/krel/image/Android.krel.in.tmpl");
    auto replace = [&text](const std::string& from, const std::string& to) {
        // Stepping past the inserted text keeps a replacement that contains its own placeholder
        // from looping forever.
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    };
    // A clone uses its base image: "Pie64_1" gives "Pie64". Without an underscore, find returns
    // npos and the whole name is kept.
    replace("@@IMAGE@@", instance.substr(0, instance.find('_')));
    replace("@@MACHINE_UUID@@", vmmgrVboxNewUuid());
    replace("@@DATA_UUID@@", dataUuid);
    writeText(dir / "Android.krel.in", text);
    writeDisk(dir / "Data.vhdx", dataUuid, diskBytes);
    return dir;
}

void VmmgrVboxTest::makeInstance(const std::string& instance)
{
    layOutImage(instance);
    VmmgrHypervisorVbox::createInstanceForNewImage(instance);
}

std::string VmmgrVboxTest::readText(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void VmmgrVboxTest::writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the file can be read back at
    // once.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void VmmgrVboxTest::writeDisk(const fs::path& path, const std::string& uuid, uint64_t bytes)
{
    std::string image = "KRELVD1\nuuid=" + uuid + "\nformat=VHDX\n";
    // The header is zero-padded to 512 bytes, which is also the smallest image. The pattern
    // follows the file offset: 512 % 26 is 18, so it starts with 's'.
    image.resize(512, '\0');
    while (image.size() < bytes)
        image.push_back(static_cast<char>('a' + image.size() % 26));
    image.resize(std::max<uint64_t>(bytes, 512));
    writeText(path, image);
}

std::string VmmgrVboxTest::diskUuid(const fs::path& path)
{
    const std::string text = readText(path);
    const size_t at = text.find("\nuuid=");
    // The marker is 6 characters and the identifier 38. In writeDisk's header the marker is found
    // at 7, so at least 51 bytes are needed; shorter text gives an empty result.
    return at == std::string::npos || text.size() < at + 6 + 38 ? std::string() : text.substr(at + 6, 38);
}
