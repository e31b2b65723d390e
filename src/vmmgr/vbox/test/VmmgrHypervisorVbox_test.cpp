// The back end's start, machine opening with the "-prev" restore, and
// instance management: clones, instances from the image template, machine
// file edits and disk copies.
#include "VmmgrVboxTestKit.h"

#include "testkit/XplTestLog.h"
#include "vmmgr/VmmgrBackend.h"
#include "vmmgr/vbox/VmmgrGlue.h"
#include "vmmgr/vbox/VmmgrHypervisorVbox.h"

#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"
#include "utl/UtlMachine.h"
#include "xpl/Xerr.h"
#include "xpl/Xproc.h"
#include "xpl/Xreg.h"

#include <QDomDocument>
#include <QString>

#include <regex>
#include <set>

namespace {

// Fixture for the hypervisor tests. Its readers parse a machine file from disk again at each call,
// so a check sees what the code under test wrote and not a state held in memory. The tests bring
// the back end up with initBackend() where the runtime is needed, let makeInstance() or
// layOutImage() prepare an engine folder, run one operation and then compare files, log lines and
// error codes.
class VmmgrHypervisorVboxTest : public VmmgrVboxTest {
protected:
    // The first element named name of a machine file.
    static QDomElement element(const fs::path& file, const char* name)
    {
        // Each call replaces the content, so take what is needed from one element before asking
        // for the next. attr() does so by copying the attribute out at once.
        static QDomDocument doc; // kept alive for the element
        doc.setContent(QString::fromStdString(readText(file)));
        // Without such an element item(0) is a null node, and the null element made of it gives an
        // empty string for any attribute. A missing element thus shows up as a failed comparison,
        // not as a crash.
        return doc.elementsByTagName(name).item(0).toElement();
    }
    static std::string attr(const fs::path& file, const char* name, const char* attribute)
    {
        return element(file, name).attribute(attribute).toStdString();
    }
    // The identifier of the disk attached at SATA 1/0 in a machine file.
    static std::string dataDiskUuid(const fs::path& file)
    {
        QDomDocument doc;
        doc.setContent(QString::fromStdString(readText(file)));
        const QDomNodeList devices = doc.elementsByTagName("AttachedDevice");
        // Port and device are compared as text, just as the file holds them, and the first match
        // ends the search.
        for (int i = 0; i < devices.size(); ++i) {
            const QDomElement d = devices.item(i).toElement();
            if (d.attribute("port") == "1" && d.attribute("device") == "0")
                return d.firstChildElement("Image").attribute("uuid").toStdString();
        }
        // No device at that place gives an empty string, and so does a matching device without an
        // Image child, whose null element has no attributes.
        return {};
    }
    // Runs fn and gives the text of the creation failure. For createInstance() that text is the
    // error code, such as "2" or "22"; for createInstanceForNewImage() it is the exception's name.
    // An exception of another type is not caught here and fails the test.
    static std::string what(const std::function<void()>& fn)
    {
        try {
            fn();
        } catch (const VmmgrInstanceCreationFailed& e) {
            return e.what();
        }
        return "(nothing thrown)";
    }
};

// An empty settings file and a missing one must be refused in the same way. The empty file comes
// first, so that the second pass has a file to remove.
TEST_F(VmmgrHypervisorVboxTest, InitNeedsANonEmptyGlobalSettingsFile)
{
    const fs::path global = engine / "Manager" / "KrelGlobal.xml";
    for (bool present : { true, false }) {
        if (present)
            writeText(global, "");
        else
            fs::remove(global);
        // A log for each pass, so that a message from the empty file cannot satisfy the check for
        // the missing one.
        XplTestLog log;
        EXPECT_THROW(VmmgrHypervisorVbox::init(), VmmgrHypervisorInitFailed);
        EXPECT_TRUE(log.contains("VMMGR E: Could not find file or it is empty " + global.string()));
        EXPECT_TRUE(log.contains("VMMGR E: EXCEPTION: "));
        // The refusal must come before the runtime's function table is there; a table left behind
        // would make a failed start look like a finished one.
        EXPECT_EQ(vmmgrGlueFunctions(), nullptr);
    }
    // The same process may try again after failures: with some content in the file, init() now
    // succeeds, exports the install directory and provides the table.
    writeText(global, "<KrelGlobal version=\"1\"/>\n");
    XplTestLog log;
    VmmgrHypervisorVbox::init();
    EXPECT_EQ(xprocGetEnv("VBOX_APP_HOME"), kboTestInstallDir().string());
    EXPECT_TRUE(log.contains("VMMGR I: VBOX_APP_HOME: " + kboTestInstallDir().string()));
    EXPECT_NE(vmmgrGlueFunctions(), nullptr);
}

TEST_F(VmmgrHypervisorVboxTest, OpenMachineRestoresAnEmptyMachineFileFromItsPreviousCopy)
{
    initBackend();
    makeInstance("Pie64");
    const fs::path file = engine / "Pie64" / "Pie64.krel";
    const fs::path prev = engine / "Pie64" / "Pie64.krel-prev";
    const std::string good = readText(file);
    writeText(prev, good);
    // The machine file still exists here but has no bytes. It is treated like a missing one, which
    // is why the warning below says that the file could not be found.
    writeText(file, "");

    VmmgrHypervisorVbox hv;
    XplTestLog log;
    std::unique_ptr<VmmgrMachine> m = hv.openMachine("Pie64");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(log.contains("VMMGR W: Couldn't find file " + file.string()));
    // The restore has to give back the previous copy byte for byte, before the session is opened
    // on it.
    EXPECT_EQ(readText(file), good);
    EXPECT_TRUE(m->devices.empty());
    EXPECT_EQ(hv.name(), "vbox");
}

TEST_F(VmmgrHypervisorVboxTest, FailedRestoreIsLowDiskSpaceOnlyForAFullDisk)
{
    initBackend();
    makeInstance("Pie64");
    const fs::path file = engine / "Pie64" / "Pie64.krel";
    const fs::path prev = engine / "Pie64" / "Pie64.krel-prev";
    writeText(prev, readText(file));
    // With the machine file gone, openMachine() has to take the previous copy, and each block
    // below breaks that step in another way.
    fs::remove(file);
    VmmgrHypervisorVbox hv;
    {
        // Set after the files are laid out, so that the restore's own copy is the write that meets
        // the fault. The code passed in comes back in the log as 28.
        vmmgrVboxSetWriteFaultForTest(XERR_NOSPC);
        XplTestLog log;
        EXPECT_THROW(hv.openMachine("Pie64"), VmmgrLowDiskSpace);
        EXPECT_TRUE(log.contains("VMMGR W: Error copying prev file " + prev.string() + " to " + file.string()
            + " ec {28, No space left on device}"));
        // A part copy left here would not be empty, so the next open would take it for a good
        // machine file and not restore again.
        EXPECT_FALSE(fs::exists(file));
    }
    // Any other failure: the previous copy cannot be read.
    fs::remove(prev);
    // A directory of that name exists but cannot be read as a file, which gives error 21 instead
    // of 28. Only the full disk is told apart as low disk space; this error ends as
    // VmmgrKrelNotFound.
    fs::create_directory(prev);
    {
        XplTestLog log;
        EXPECT_THROW(hv.openMachine("Pie64"), VmmgrKrelNotFound);
        EXPECT_TRUE(log.contains("ec {21, "));
    }
    // Without a previous copy the session is tried, and fails as any open.
    fs::remove(prev);
    initBackend();
    {
        XplTestLog log;
        EXPECT_THROW(hv.openMachine("Pie64"), VmmgrMachineOpenFailed);
        // Neither file exists now, so no restore is tried and its warning must not appear. The
        // failure comes from the runtime's open instead.
        EXPECT_FALSE(log.contains("Couldn't find file"));
        EXPECT_TRUE(log.contains("VMMGR E: openMachine: GlueOpenVm failed: err123"));
        // The hint belongs to a machine file that exists and still does not open, as the next test
        // shows. Here there is no file.
        EXPECT_FALSE(log.contains("There might be some COM issue"));
    }
}

TEST_F(VmmgrHypervisorVboxTest, OpenMachineOfAnUnregisteredFileHintsAtTheRuntime)
{
    initBackend();
    layOutImage("Pie64");
    // Copying the template by hand gives a machine file that exists but was never registered, so
    // that the restore is skipped and the runtime's open is what fails.
    fs::copy(engine / "Pie64" / "Android.krel.in", engine / "Pie64" / "Pie64.krel");
    VmmgrHypervisorVbox hv;
    XplTestLog log;
    EXPECT_THROW(hv.openMachine("Pie64"), VmmgrMachineOpenFailed);
    EXPECT_TRUE(log.contains("VMMGR E: openMachine: There might be some COM issue"));
    EXPECT_TRUE(log.contains("VMMGR E: openMachine: GlueOpenVm failed: err123"));
    // Names with a path separator, the parent folder and the empty name are refused too, with the
    // same exception as an ordinary failed open, so a caller has one case to handle.
    for (const char* bad : { "../Pie64", "", "..", "a\\b" })
        EXPECT_THROW(hv.openMachine(bad), VmmgrMachineOpenFailed) << bad;
}

TEST_F(VmmgrHypervisorVboxTest, NewImageInstanceFillsTheTemplate)
{
    initBackend();
    // Only Pictures is created under the home directory. The shared folder for Documents must then
    // be left out of the machine file, while the one for Pictures is written.
    fs::create_directories(data / "home" / "Pictures"); // no Documents folder
    const fs::path dir = layOutImage("Pie64");
    VmmgrHypervisorVbox::createInstanceForNewImage("Pie64");

    const fs::path file = dir / "Pie64.krel";
    const std::string text = readText(file);
    // The template marks its open places with "@@", so a single one left over means that a value
    // was not filled in. The whole text is printed to show which.
    EXPECT_EQ(text.find("@@"), std::string::npos) << text;
    EXPECT_EQ(attr(file, "Machine", "name"), "Pie64");
    EXPECT_EQ(attr(file, "DeviceModule", "path"), (kboTestInstallDir() / "QV-Vdes-Service.dll").string());
    EXPECT_EQ(attr(file, "Memory", "RAMSize"), std::to_string(utlGetDefaultRamMb()));
    EXPECT_NE(text.find("<SharedFolder name=\"Pictures\" hostPath=\"" + (data / "home" / "Pictures").string()
                  + "\" writable=\"true\" autoMount=\"false\"/>"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("name=\"Documents\""), std::string::npos);
    EXPECT_NE(
        text.find("hostPath=\"" + (data / "Engine/UserData/DoduzOvozoz").string() + "\""), std::string::npos);
    EXPECT_NE(text.find("hostPath=\"" + (data / "Engine/UserData/SharedFolder").string() + "\""),
        std::string::npos);
    // Serialised with one blank a level.
    EXPECT_NE(text.find("\n <Machine "), std::string::npos);
    // Registered, with a pristine disk copy of its own identifier.
    VmmgrGlueVm* vm = nullptr;
    // Opening by name works only for a registered machine, so this checks the registration as well
    // as the file. The session has to be closed again by the test.
    ASSERT_EQ(vmmgrGlueOpenVm("Pie64", &vm), 0);
    vmmgrGlueCloseVm(vm);
    ASSERT_TRUE(fs::exists(dir / "Data_orig.vhdx"));
    // The copy is equal in size but not in identifier: copying a disk always includes giving the
    // copy a new one, as two disks with one identifier could not be told apart.
    EXPECT_NE(diskUuid(dir / "Data_orig.vhdx"), diskUuid(dir / "Data.vhdx"));
    EXPECT_EQ(fs::file_size(dir / "Data_orig.vhdx"), fs::file_size(dir / "Data.vhdx"));
}

TEST_F(VmmgrHypervisorVboxTest, PathsPutIntoTheMachineFileAreEscaped)
{
    // A data directory whose name holds every XML special character.
    const fs::path odd = kboTestMakeDir("d&a<t>a\"'x");
    // The data directory comes from the registry and is cached once read. The value is therefore
    // written first and the caches reset after it; otherwise the paths would still lead to the old
    // directory.
    ASSERT_TRUE(
        xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, odd.string()));
    utlResetDirCachesForTest();
    // The fixture's own paths have to follow the move, since the checks below build on them. The
    // new engine folder also needs its own settings file, without which init() refuses to start.
    data = odd;
    engine = odd / "Engine";
    writeText(engine / "Manager" / "KrelGlobal.xml", "<KrelGlobal version=\"1\"/>\n");
    fs::create_directories(odd / "home" / "Documents");
    xprocSetEnv("HOME", (odd / "home").string());
    initBackend();
    makeInstance("Pie64");
    const fs::path file = engine / "Pie64" / "Pie64.krel";
    // The parser undoes the escaping, so the attributes can be compared with the plain paths. An
    // unescaped "<" or "&" would already make setContent() fail.
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(QString::fromStdString(readText(file))));
    std::vector<std::string> hostPaths;
    const QDomNodeList folders = doc.elementsByTagName("SharedFolder");
    for (int i = 0; i < folders.size(); ++i)
        hostPaths.push_back(folders.item(i).toElement().attribute("hostPath").toStdString());
    // The comparison covers number and order as well: the Documents folder first, then the two
    // folders under UserData. Pictures is missing because it was not created in this home
    // directory.
    EXPECT_EQ(hostPaths,
        (std::vector<std::string> { (odd / "home" / "Documents").string(),
            (odd / "Engine/UserData/DoduzOvozoz").string(),
            (odd / "Engine/UserData/SharedFolder").string() }));
    // The runtime read it: the machine opens.
    VmmgrGlueVm* vm = nullptr;
    ASSERT_EQ(vmmgrGlueOpenVm("Pie64", &vm), 0);
    vmmgrGlueCloseVm(vm);
}

// Checks the escaping twice over: against the exact text expected, and by letting an XML reader
// turn it back. The second check also covers a wrong expectation in the table.
TEST(VmmgrVboxXml, EscapeMakesAnyTextOneAttributeValue)
{
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        { "", "" }, { "/home/user/Documents", "/home/user/Documents" },
        { "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f" },
        { "&amp;", "&amp;amp;" }, // escaped once more, never taken as escaped already
        { "tab\there\nand\r\n", "tab&#9;here&#10;and&#13;&#10;" }, // else read back as blanks
        { "caf\xC3\xA9 \xE6\x97\xA5", "caf\xC3\xA9 \xE6\x97\xA5" }, // UTF-8 passes as it is
    };
    for (const auto& c : cases) {
        const std::string escaped = vmmgrVboxXmlEscape(c.text);
        EXPECT_EQ(escaped, c.escaped) << c.text;
        // In single or double quotes, an XML reader gives the text back.
        for (const char quote : { '"', '\'' }) {
            // Both kinds of quotes are tried because the function escapes both, so its result does
            // not depend on which one the caller puts around it.
            QDomDocument doc;
            ASSERT_TRUE(doc.setContent(
                QString::fromStdString(std::string("<F hostPath=") + quote + escaped + quote + "/>")))
                << escaped;
            EXPECT_EQ(doc.documentElement().attribute("hostPath").toStdString(), c.text);
        }
    }
}

TEST_F(VmmgrHypervisorVboxTest, NewImageInstanceFailures)
{
    initBackend();
    const fs::path dir = engine / "Pie64";
    const struct {
        const char* templ; // null: no template
        const char* message;
    } cases[] = {
        { nullptr, "VMMGR E: createInstanceForNewImage: Cannot open the file " },
        { "<KrelSettings><Machine></KrelSettings>", "VMMGR E: Cannot parse the content. 1:" },
        { "<KrelSettings><Other/></KrelSettings>", "VMMGR E: Cannot find 'Machine'" },
    };
    for (const auto& c : cases) {
        // Starting from no folder at all keeps a template of the pass before from being found in
        // the null case.
        fs::remove_all(dir);
        if (c.templ)
            writeText(dir / "Android.krel.in", c.templ);
        XplTestLog log;
        EXPECT_EQ(what([] { VmmgrHypervisorVbox::createInstanceForNewImage("Pie64"); }),
            "VmmgrInstanceCreationFailed");
        EXPECT_TRUE(log.contains(c.message)) << c.message;
        // Parsing and the search for Machine come before any write, so a bad template must not
        // leave a machine file behind.
        EXPECT_FALSE(fs::exists(dir / "Pie64.krel"));
    }

    // A write that fails leaves the machine file as it was.
    fs::remove_all(dir);
    layOutImage("Pie64");
    // Known old content makes it visible whether a failed write has touched the machine file.
    writeText(dir / "Pie64.krel", "old content");
    vmmgrVboxSetWriteFaultForTest(XERR_NOSPC);
    {
        XplTestLog log;
        EXPECT_EQ(what([] { VmmgrHypervisorVbox::createInstanceForNewImage("Pie64"); }),
            "VmmgrInstanceCreationFailed");
        EXPECT_TRUE(log.contains("VMMGR E: Basically, now we lost content of a file"));
    }
    EXPECT_EQ(readText(dir / "Pie64.krel"), "old content");
    {
        // The disk fills half way through the machine file.
        KboTestFileSizeLimit full(64);
        EXPECT_EQ(what([] { VmmgrHypervisorVbox::createInstanceForNewImage("Pie64"); }),
            "VmmgrInstanceCreationFailed");
    }
    // The limit of 64 bytes lets the write begin and then stops it. The old content survives
    // because the new text goes to a ".tmp" file first; after the failure that file has to be gone
    // too. The limit ends with its block, so the creation below can write in full.
    EXPECT_EQ(readText(dir / "Pie64.krel"), "old content");
    EXPECT_FALSE(fs::exists(dir / "Pie64.krel.tmp"));

    // Registered once only.
    VmmgrHypervisorVbox::createInstanceForNewImage("Pie64");
    XplTestLog log;
    // The creation just before succeeded although a machine file was there already, so it is not
    // the file but the registered name that stops this second one.
    EXPECT_EQ(
        what([] { VmmgrHypervisorVbox::createInstanceForNewImage("Pie64"); }), "VmmgrInstanceCreationFailed");
    EXPECT_TRUE(log.contains("VMMGR E: Unable to register Pie64"));
}

TEST_F(VmmgrHypervisorVboxTest, CloneTakesTheFirstDiskFormatAndANewIdentity)
{
    initBackend();
    // The first row clones a numbered instance from its Data disk. The second asks for the
    // original: Data_orig.vhd is taken although Data.vdi is there, and it becomes Data.vhd in the
    // clone. The third has a target named without its source, so the folder becomes
    // "Nougat32_Alpha" while the machine is still called "Alpha".
    const struct {
        const char* source;
        const char* target;
        bool original;
        std::vector<const char*> keep; // source disks left in place
        const char* folder;
        const char* disk;
    } cases[] = {
        { "Nougat32_1", "Nougat32_3", false, { "Data.vdi" }, "Nougat32_3", "Data.vdi" },
        { "Pie64_1", "Pie64_2", true, { "Data_orig.vhd", "Data.vdi" }, "Pie64_2", "Data.vhd" },
        { "Nougat32", "Alpha", false, { "Data.vhdx" }, "Nougat32_Alpha", "Data.vhdx" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        makeInstance(c.source);
        const fs::path src = engine / c.source;
        // Only the disks the case names stay, made from the instance's own.
        const fs::path disk = src / "Data.vhdx";
        const fs::path moved = src / "disk.tmp";
        // The disk is moved aside before the named ones are made from it, since one of them may be
        // called Data.vhdx itself. Plain file copies keep the identifier, so the kept disks of a
        // case all share one.
        fs::rename(disk, moved);
        fs::remove(src / "Data_orig.vhdx");
        for (const char* k : c.keep)
            fs::copy_file(moved, src / k);
        fs::remove(moved);

        VmmgrHypervisorVbox::createInstance(c.source, c.target, c.original);
        const fs::path dir = engine / c.folder;
        const fs::path file = dir / (std::string(c.target) + ".krel");
        ASSERT_TRUE(fs::exists(file));
        EXPECT_TRUE(fs::exists(dir / c.disk));
        EXPECT_EQ(attr(file, "Machine", "name"), c.target);
        EXPECT_NE(
            attr(file, "Machine", "uuid"), attr(src / (std::string(c.source) + ".krel"), "Machine", "uuid"));
        // The clone's data disk is its own copy, with its own identifier.
        EXPECT_EQ(dataDiskUuid(file), diskUuid(dir / c.disk));
        EXPECT_NE(diskUuid(dir / c.disk), diskUuid(src / c.keep.front()));
        // The location is the bare file name, so it holds relative to the clone's own folder and
        // takes over the format of the disk that was found.
        EXPECT_EQ(attr(file, "HardDisk", "location"), c.disk);
        VmmgrGlueVm* vm = nullptr;
        ASSERT_EQ(vmmgrGlueOpenVm(c.target, &vm), 0);
        vmmgrGlueCloseVm(vm);
    }
}

TEST_F(VmmgrHypervisorVboxTest, NewIdentitiesAreUniqueAndWellFormed)
{
    // Version 4, RFC 4122 variant, in the braces form the files hold.
    const std::regex form("\\{[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\}");
    std::set<std::string> ids;
    for (int i = 0; i < 20000; ++i) {
        const std::string id = vmmgrVboxNewUuid();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        ids.insert(id);
    }
    // A set keeps one of each, so a single repeated identifier would bring the size below the
    // number drawn.
    EXPECT_EQ(ids.size(), 20000u);

    // Every instance made from one: a machine and a disk identifier of its own
    // (the disk's from the runtime).
    initBackend();
    makeInstance("Pie64");
    // Seeded with the source's own two identifiers, so that a clone that kept one of them fails as
    // surely as two clones sharing one.
    std::set<std::string> seen = { attr(engine / "Pie64" / "Pie64.krel", "Machine", "uuid"),
        diskUuid(engine / "Pie64" / "Data.vhdx") };
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "Pie64_" + std::to_string(i);
        VmmgrHypervisorVbox::createInstance("Pie64", name, false);
        const fs::path file = engine / name / (name + ".krel");
        for (const std::string& id :
            { attr(file, "Machine", "uuid"), diskUuid(engine / name / "Data.vhdx") }) {
            EXPECT_TRUE(std::regex_match(id, form)) << id;
            EXPECT_TRUE(seen.insert(id).second) << id;
        }
    }
    // Two identifiers of the source and two for each of the six clones: 2 + 6 * 2 = 14.
    EXPECT_EQ(seen.size(), 14u);
}

// Walks through createInstance() from its first check to the registration, breaking one step at a
// time. The exception's text carries the code: 2 for a missing disk, 22 for a bad name and -1 for
// a failure in the runtime, the copy or the registration. The same target name is used again and
// again, which works only as long as no failed attempt registers it.
TEST_F(VmmgrHypervisorVboxTest, CloneStopsAtEachFailure)
{
    initBackend();
    makeInstance("Pie64");
    const fs::path src = engine / "Pie64";

    // The source has no disk of any format.
    fs::rename(src / "Data.vhdx", src / "keep");
    {
        XplTestLog log;
        EXPECT_EQ(what([] { VmmgrHypervisorVbox::createInstance("Pie64", "Pie64_1", false); }), "2");
        // When no format is found the message names the ".vdi" path. The check for a disk comes
        // before the target folder is made, hence no folder below.
        EXPECT_TRUE(log.contains(
            "VMMGR E: Clone disk not present at path " + (src / "Data.vdi").string() + ". err 2"));
        EXPECT_FALSE(fs::exists(engine / "Pie64_1"));
    }
    fs::rename(src / "keep", src / "Data.vhdx");

    // Names that are no plain folder names.
    EXPECT_EQ(what([] { VmmgrHypervisorVbox::createInstance("Pie64", "../Evil", false); }), "22");
    // The source name is held to the same rule as the target, as both become part of a path.
    EXPECT_EQ(what([] { VmmgrHypervisorVbox::createInstance("..", "Pie64_1", false); }), "22");

    // The thread cannot join the client.
    krelTestFail("Client::ThreadInitialize", KREL_E_FAIL, 1);
    {
        XplTestLog log;
        EXPECT_EQ(what([] { VmmgrHypervisorVbox::createInstance("Pie64", "Pie64_1", false); }), "-1");
        EXPECT_TRUE(log.contains("VMMGR E: vmmgrGlueThreadInit failed: err -1\n"));
    }

    // A cancel request made before the copy is consumed by its first chunk;
    // the part copy goes, and with it the new folder, which is empty then.
    VmmgrHypervisorVbox::cancelCloning();
    EXPECT_EQ(what([] { VmmgrHypervisorVbox::createInstance("Pie64", "Pie64_1", false); }), "-1");
    EXPECT_FALSE(fs::exists(engine / "Pie64_1"));

    // A source machine file that does not parse: nothing is written, the
    // registration of the missing file fails.
    const std::string good = readText(src / "Pie64.krel");
    writeText(src / "Pie64.krel", "<KrelSettings>");
    {
        XplTestLog log;
        EXPECT_EQ(what([] { VmmgrHypervisorVbox::createInstance("Pie64", "Pie64_1", false); }), "-1");
        EXPECT_TRUE(log.contains("VMMGR E: Cannot parse the content. "));
        EXPECT_TRUE(log.contains("VMMGR E: Failed to open machine "));
    }
    writeText(src / "Pie64.krel", good);

    // The next copy starts with the cancel request cleared and succeeds.
    VmmgrHypervisorVbox::createInstance("Pie64", "Pie64_1", false);
    EXPECT_TRUE(fs::exists(engine / "Pie64_1" / "Pie64_1.krel"));
    // A second clone of the same name cannot register.
    EXPECT_EQ(what([] { VmmgrHypervisorVbox::createInstance("Pie64", "Pie64_1", false); }), "-1");
}

TEST_F(VmmgrHypervisorVboxTest, CopyMediumProgressCountsEveryChunkAsAFullMebibyte)
{
    initBackend();
    const fs::path dir = kboTestMakeDir("copy");
    // Progress is chunks times 1 MiB times 100 over the size. For 1.5 MiB two chunks count as 2
    // MiB, which gives 133; for 600 bytes one chunk gives 104857600 / 600 = 174762. A caller must
    // therefore expect values above 100 when the size is no whole number of mebibytes.
    const struct {
        uint64_t bytes;
        int progress;
    } cases[] = { { 3 << 20, 100 }, { 3 << 19, 133 }, { 1 << 20, 100 }, { 600, 174762 } };
    for (const auto& c : cases) {
        writeDisk(dir / "a.vhdx", vmmgrVboxNewUuid(), c.bytes);
        ASSERT_EQ(VmmgrHypervisorVbox::copyMedium((dir / "a.vhdx").string(), (dir / "b.vhdx").string()), 0);
        EXPECT_EQ(VmmgrHypervisorVbox::cloneProgress(), c.progress) << c.bytes;
        // The target is the same file in each pass, so a smaller disk after a larger one also
        // shows that old content is cut off.
        EXPECT_EQ(fs::file_size(dir / "b.vhdx"), c.bytes);
        // Same content after the header, a new identifier in it.
        const std::string a = readText(dir / "a.vhdx"), b = readText(dir / "b.vhdx");
        // The identifier lies in the first 512 bytes, which are left out here. Each size in the
        // table must be at least 512, or substr() throws.
        EXPECT_EQ(a.substr(512), b.substr(512));
        EXPECT_NE(diskUuid(dir / "a.vhdx"), diskUuid(dir / "b.vhdx"));
    }
}

TEST_F(VmmgrHypervisorVboxTest, CopyMediumReportsEveryFailure)
{
    initBackend();
    const fs::path dir = kboTestMakeDir("copy");
    writeDisk(dir / "a.vhdx", vmmgrVboxNewUuid(), 4096);
    // A missing source is no empty disk.
    EXPECT_EQ(VmmgrHypervisorVbox::copyMedium((dir / "none").string(), (dir / "b.vhdx").string()), -1);
    EXPECT_FALSE(fs::exists(dir / "b.vhdx"));
    // A target that cannot be written.
    fs::create_directory(dir / "folder");
    EXPECT_EQ(VmmgrHypervisorVbox::copyMedium((dir / "a.vhdx").string(), (dir / "folder").string()), -1);
    EXPECT_TRUE(fs::is_directory(dir / "folder")); // not the copy's to remove
    // A cancelled copy leaves no part of a disk behind.
    VmmgrHypervisorVbox::cancelCloning();
    EXPECT_EQ(VmmgrHypervisorVbox::copyMedium((dir / "a.vhdx").string(), (dir / "d.vhdx").string()), -1);
    EXPECT_FALSE(fs::exists(dir / "d.vhdx"));
    // A copy that the runtime cannot give an identifier.
    writeText(dir / "plain", "not a disk image");
    XplTestLog log;
    // The bytes can be copied, but without a disk header the runtime cannot open the result, so
    // the copy fails at its last step.
    EXPECT_EQ(VmmgrHypervisorVbox::copyMedium((dir / "plain").string(), (dir / "c.vhdx").string()), -1);
    EXPECT_TRUE(log.contains("VMMGR E: Could not set ID for medium " + (dir / "c.vhdx").string()));
    EXPECT_TRUE(log.contains("VMMGR E: OpenMedium failed for " + (dir / "c.vhdx").string()));
}

// editVmFile() works on files alone, so no back end is started here. It reports a failure through
// the log and not by an exception, which is why the failing cases look at the log and at the
// unchanged target.
TEST_F(VmmgrHypervisorVboxTest, EditVmFileRenamesReidentifiesAndDropsTheMediaRegistry)
{
    const fs::path dir = kboTestMakeDir("edit");
    writeText(dir / "src.krel",
        "<KrelSettings>\n<Machine name=\"A\" "
        "uuid=\"{1}\"><MediaRegistry/><Hardware/></Machine>\n</KrelSettings>\n");
    const std::string srcText = readText(dir / "src.krel");
    VmmgrHypervisorVbox::editVmFile("B", (dir / "src.krel").c_str(), (dir / "dst.krel").c_str(), "{2}");
    // One blank a level; the DOM writes attributes in an order of its own.
    const std::string got = readText(dir / "dst.krel");
    // Both orders of the two attributes are accepted; everything else, the blanks included, has to
    // match exactly.
    EXPECT_TRUE(got
            == "<KrelSettings>\n <Machine uuid=\"{2}\" name=\"B\">\n  <Hardware/>\n "
               "</Machine>\n</KrelSettings>\n"
        || got
            == "<KrelSettings>\n <Machine name=\"B\" uuid=\"{2}\">\n  <Hardware/>\n "
               "</Machine>\n</KrelSettings>\n")
        << got;
    EXPECT_EQ(readText(dir / "src.krel"), srcText);

    // Without a media registry the copy is still made.
    {
        XplTestLog log;
        // The file written above serves as the source, since its media registry has just been
        // dropped.
        VmmgrHypervisorVbox::editVmFile("C", (dir / "dst.krel").c_str(), (dir / "dst2.krel").c_str(), "{3}");
        EXPECT_TRUE(log.contains("VMMGR I: Cannot find 'MediaRegistry' for " + (dir / "dst.krel").string()));
        EXPECT_EQ(attr(dir / "dst2.krel", "Machine", "name"), "C");
    }
    // A failure before the write leaves the target as it was.
    const struct {
        const char* source;
        const char* message;
    } cases[] = {
        { "none.krel", "VMMGR E: Cannot open the file" },
        { "bad.krel", "VMMGR E: Cannot parse the content. " },
        { "nomachine.krel", "VMMGR E: Cannot find 'Machine'" },
    };
    writeText(dir / "bad.krel", "<a>");
    writeText(dir / "nomachine.krel", "<a/>");
    for (const auto& c : cases) {
        XplTestLog log;
        VmmgrHypervisorVbox::editVmFile("D", (dir / c.source).c_str(), (dir / "dst2.krel").c_str(), "{4}");
        EXPECT_TRUE(log.contains(c.message)) << c.source;
        // The name "C" is from the copy before. "D" here would mean that the target was written
        // although the source could not be used.
        EXPECT_EQ(attr(dir / "dst2.krel", "Machine", "name"), "C");
    }
}

// Takes the way a caller outside the back end takes: register, init, select, then the free
// functions. The end undoes this in reverse, releasing the hypervisor before the shut-down and the
// back end's registration last.
TEST_F(VmmgrHypervisorVboxTest, InstanceOperationsThroughTheFront)
{
    ASSERT_EQ(vmmgrVboxRegister(), 0);
    VmmgrHypervisor::init();
    std::unique_ptr<VmmgrHypervisor> hv = VmmgrHypervisor::selectForVendor("");
    EXPECT_EQ(hv->name(), "vbox");
    makeInstance("Pie64");
    vmmgrCreateInstanceFromOriginalDisk("Pie64", "Pie64_1");
    // The kit's disk of 64 KiB is one chunk and counts as 1 MiB: 104857600 / 65536 = 1600.
    EXPECT_EQ(vmmgrGetCloneProgress(), (100 << 20) / (64 * 1024));
    EXPECT_TRUE(fs::exists(engine / "Pie64_1" / "Data.vhdx"));
    EXPECT_EQ(vmmgrDeleteInstance("Pie64_1"), 0);
    EXPECT_FALSE(fs::exists(engine / "Pie64_1" / "Pie64_1.krel"));
    // The first delete removed the machine, so the second finds nothing and has to say so rather
    // than report success.
    EXPECT_EQ(vmmgrDeleteInstance("Pie64_1"), -1);
    hv.reset();
    vmmgrFini();
    vmmgrUnregisterBackend(VMMGR_BACKEND_VBOX);
}

} // namespace
