// The settings backend over a temporary configuration: the store slots,
// instance selection, the launcher-bridge notice, the image traits, the
// custom resolutions, the tools (through their stand-ins), the pages it
// opens (caught by URL handlers) and the small utilities.
#include "UiTestSupport.h"

#include "ui/UiAndroidImageTrait.h"
#include "ui/UiBackend.h"
#include "ui/UiCloud.h"
#include "ui/UiToolTip.h"
#include "ui/input/UiInput.h"
#include "ui/input/UiNativeEventFilter.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "ipctest/IpcTestKit.h"
#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"
#include "utl/UtlImageTraits.h"
#include "utl/UtlMachine.h"
#include "utl/UtlNames.h"
#include "xpl/Xreg.h"
#include "xwin/XwinMsg.h"

#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTranslator>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Every address handed to the desktop, and whether it came on the GUI thread.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Qt keeps URL handlers for the whole process, one per scheme, and calls the receiver's slot
    // by its name. Registering "open" here makes QDesktopServices::openUrl end in this object
    // instead of a browser, mail program or file manager. The slot therefore has to keep its name
    // and stay invokable.
    UrlCatcher()
    {
        for (const char* scheme : { "http", "https", "mailto", "file" })
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // The registrations do not end with the object, so the same four schemes are released here.
    // Otherwise a page opened by a later test would go to a destroyed receiver.
    ~UrlCatcher() override
    {
        for (const char* scheme : { "http", "https", "mailto", "file" })
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    std::vector<std::string> urls;
    // Sticky: once one address arrives on another thread it stays true, so a test can check it a
    // single time after many requests.
    bool offGuiThread = false;

public slots:
    // Runs inside the openUrl call when that is made on this object's thread, so a test may read
    // urls right after a backend method that opens its page directly. Pages that wait for a cloud
    // reply need uiTestWaitFor.
    void open(const QUrl& url)
    {
        urls.push_back(url.toString().toStdString());
        offGuiThread = offGuiThread || QThread::currentThread() != QCoreApplication::instance()->thread();
    }
};

// Translates a few texts of the context "QObject".
class TestTranslator : public QTranslator {
public:
    // A QTranslator with no file loaded reports itself empty. This one answers from code, so it
    // has to say that it has texts.
    bool isEmpty() const override { return false; }
    // A null string means "no translation here", and Qt then falls back to the source text. Texts
    // other than the two below, and other contexts, thus come out unchanged.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (QByteArray(context) != "QObject")
            return {};
        if (QByteArray(source) == "New folder")
            return QStringLiteral("Neuer Ordner");
        if (QByteArray(source) == "Pie 64-bit")
            return QStringLiteral("Pie 64 Bit");
        return {};
    }
};

// The starting store of each test, with values that the expectations repeat. Pie64_1 shows 1920 x
// 1080, which the deletion test collides with; Pie64 lists "mips", which the readable ABI list
// drops; its 4 CPUs and 3072 MB reach the top bar's tool-tip. No custom resolutions are set, so
// those tests begin without entries. Changing a value here means changing the tests that read it.
constexpr char kConf[] = "kbo.kestrabox_cloud_url=\"https://cloud.example\"\n"
                         "kbo.guid=\"g-1\"\n"
                         "kbo.locale=\"zh-CN\"\n"
                         "kbo.country=\"AT\"\n"
                         "kbo.machine_id=\"m-1\"\n"
                         "kbo.version_machine_id=\"vm-1\"\n"
                         "kbo.campaign_hash=\"c-1\"\n"
                         "kbo.install_id=\"i-1\"\n"
                         "kbo.kestrabox_account_id=\"user@example.org\"\n"
                         "kbo.status.raw_mode=\"\"\n"
                         "kbo.instance.Pie64.fb_width=\"1280\"\n"
                         "kbo.instance.Pie64.fb_height=\"720\"\n"
                         "kbo.instance.Pie64.abi_list=\"x86,x64,mips,arm64\"\n"
                         "kbo.instance.Pie64.cpus=\"4\"\n"
                         "kbo.instance.Pie64.ram=\"3072\"\n"
                         "kbo.instance.Pie64_1.fb_width=\"1920\"\n"
                         "kbo.instance.Pie64_1.fb_height=\"1080\"\n"
                         "kbo.instance.Rvc64.fb_width=\"1600\"\n"
                         "kbo.instance.Rvc64.fb_height=\"900\"\n";

// Gives each test its own store file, a cloud client with no recorded requests and a new backend.
// Store, install folder and cloud calls are process-wide, so SetUp puts them back in a known state
// instead of relying on what the test before left.
class UiBackendTest : public UiTest {
protected:
    // The order matters: the old store is closed and the backend's process-wide record reset
    // before a new configuration is opened, and the backend is made last, when store, install
    // folder and cloud calls are in place.
    void SetUp() override
    {
        UiTest::SetUp();
        confFini();
        uiBackendResetForTest();
        // The folder carries the running test's name, so tests do not share a store file.
        confPath_ = kboTestMakeDir(testing::UnitTest::GetInstance()->current_test_info()->name())
            / "kestrabox.conf";
        writeConf(kConf);
        uiTestRegisterInstallDir(kboTestInstallDir());
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown. backend_
        // is then null, which its reset() accepts.
        ASSERT_EQ(cldInit("Pie64", false), 0);
        // The player hands the UI the cloud client in the same way.
        uiSetCloudCalls({ cldGetCommonQueryString, cldGetSupportLinksAsync, cldSendSettingStats,
            cldSendCustomResolutionStats, cldGetAppInfoAsync, cldGetUrlAsync });
        // Tests compare the number of sent requests and index them from 0, so requests recorded
        // earlier must be gone.
        cldTestReset();
        backend_ = std::make_unique<UiBackend>(nullptr);
    }
    // Undoes SetUp in reverse: the backend goes while the QML side and the store still exist, and
    // the store is closed last.
    void TearDown() override
    {
        backend_.reset();
        UiTest::TearDown();
        confFini();
    }

    // Replaces the whole store file and opens it again. The store is closed first, and the
    // temporary stream is destroyed at the end of its statement, so the text is on disk before
    // confInit reads it. The assertion leaves only this helper, not the calling test.
    void writeConf(const std::string& text)
    {
        confFini();
        std::ofstream(confPath_, std::ios::binary | std::ios::trunc) << text;
        ASSERT_EQ(confInit(confPath_.string(), false, false), 0);
    }
    // Reads the file on disk, not the store in memory, so it shows what was committed and not what
    // is pending.
    std::string confFile() const { return kboTestReadFile(confPath_); }
    // Matches a whole line, value and quotes included. The newline put before the text lets the
    // first line match as well; the last line matches only if the file ends in a newline.
    bool fileHas(const std::string& line) const
    {
        return ("\n" + confFile()).find("\n" + line + "\n") != std::string::npos;
    }
    // Looks for a part of any captured line. Lines stay until XplTestLog::clear(), so a test that
    // waits for the same text twice has to clear in between.
    bool logged(const std::string& text) const
    {
        for (const XplLogLine& l : XplTestLog::lines())
            if (l.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    fs::path confPath_;
    // Held by pointer so that TearDown can destroy it before the base fixture and the store go.
    std::unique_ptr<UiBackend> backend_;
};

// ---- the object and the configuration slots ------------------------------------------------------

TEST_F(UiBackendTest, PropertiesStartAsDocumentedAndOnlyMovingNotifies)
{
    UiBackend& b = *backend_;
    EXPECT_TRUE(b.property("pIsShortcutsEnabled").toBool());
    EXPECT_FALSE(b.property("pIsEditingTextfield").toBool());
    EXPECT_FALSE(b.property("pFlickableMoving").toBool());
    EXPECT_EQ(b.property("productName").toString(), "KestraBox");
    EXPECT_EQ(b.property("kbxProductName").toString(), "KestraBox X");
    EXPECT_EQ(b.property("oem").toString(), "vyn");

    QSignalSpy moving(&b, &UiBackend::flickableMovingChanged);
    b.setProperty("pFlickableMoving", true);
    b.setProperty("pFlickableMoving", true);
    // Two writes of true give one signal, since the second changes nothing; the write of false
    // below makes it two.
    EXPECT_EQ(moving.count(), 1);
    b.setProperty("pFlickableMoving", false);
    EXPECT_EQ(moving.count(), 2);

    // The two flags are plain fields the player reads; writing them signals nothing.
    const QMetaObject* mo = b.metaObject();
    for (const char* name : { "pIsShortcutsEnabled", "pIsEditingTextfield" }) {
        const QMetaProperty p = mo->property(mo->indexOfProperty(name));
        EXPECT_FALSE(p.hasNotifySignal()) << name;
        EXPECT_TRUE(p.isWritable()) << name;
    }
    b.setProperty("pIsShortcutsEnabled", false);
    b.setProperty("pIsEditingTextfield", true);
    EXPECT_FALSE(b.isShortcutsEnabled());
    EXPECT_TRUE(b.isEditingTextfield());
    // Still the two signals from the flickable property: writing the two flags did not raise its
    // signal either.
    EXPECT_EQ(moving.count(), 2);
}

// Any text input with the focus is a text field being edited (a text area
// too, not only the framework's field, which says so itself): the player's
// shortcuts rest while one has it.
TEST_F(UiBackendTest, ATextInputWithTheFocusIsATextFieldBeingEdited)
{
    UiBackend& b = *backend_;
    auto* w = qobject_cast<QQuickWindow*>(make(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
Window {
    width: 300
    height: 200
    TextArea { objectName: "area"; width: 200; height: 100 }
    Item { objectName: "plain"; y: 120; width: 10; height: 10 }
})"));
    ASSERT_TRUE(w && showAndDraw(w));
    w->requestActivate();
    // Activation is asynchronous, and an item gets the active focus only in the window that has
    // the focus. Forcing the focus before this wait is over would leave the text area without it.
    ASSERT_TRUE(uiTestWaitFor([&] { return QGuiApplication::focusWindow() == w; }));
    EXPECT_FALSE(b.isEditingTextfield());
    child<QQuickItem>(w, "area")->forceActiveFocus();
    EXPECT_TRUE(uiTestWaitFor([&] { return b.isEditingTextfield(); }));
    // Focusing an item that takes no text is enough to end the editing state; the text area itself
    // is neither hidden nor destroyed.
    child<QQuickItem>(w, "plain")->forceActiveFocus();
    EXPECT_TRUE(uiTestWaitFor([&] { return !b.isEditingTextfield(); }));
}

TEST_F(UiBackendTest, InstanceSelectionAddressesThatInstance)
{
    UiBackend& b = *backend_;
    b.confSetInstance(QStringLiteral("Pie64_1"));
    EXPECT_EQ(b.confGetInstance(), "Pie64_1");
    EXPECT_EQ(b.confGetInstanceI32(QStringLiteral("fb_width")), 1920);
    b.confSetInstance(QStringLiteral("Rvc64"));
    EXPECT_EQ(b.confGetInstanceI32(QStringLiteral("fb_height")), 900);
    // An instance the store does not know leaves the selection as it was.
    b.confSetInstance(QStringLiteral("Nougat32_9"));
    // Rvc64 is the last name the store accepted, so getters go on reading Rvc64's values after the
    // failed selection.
    EXPECT_EQ(b.confGetInstance(), "Rvc64");
}

// Takes the store through two rounds: changes that are discarded, then changes that are committed.
// Global and instance keys go through the same pending state, so one confDiscard or confCommit
// settles both.
TEST_F(UiBackendTest, PendingChangesCommitOrDiscardAsOneStore)
{
    UiBackend& b = *backend_;
    b.confSetInstance(QStringLiteral("Pie64"));
    // Kept to show that after the discard the file has the same bytes as before the changes.
    const std::string before = confFile();

    b.confSetString(QStringLiteral("kbo.country"), QStringLiteral("Österreich"));
    b.confSetInstanceI32(QStringLiteral("fb_width"), 1600);
    b.confSetBool(QStringLiteral("kbo.prefer_dedicated_gpu"), true);
    EXPECT_TRUE(b.confIsModified());
    // Changes are tracked per key: country is marked while guid, in the same store, is not. The
    // instance variants below do the same for keys of the selected instance, here Pie64.
    EXPECT_TRUE(b.confIsPropModified(QStringLiteral("kbo.country")));
    EXPECT_FALSE(b.confIsPropModified(QStringLiteral("kbo.guid")));
    EXPECT_TRUE(b.confIsInstancePropModified(QStringLiteral("fb_width")));
    EXPECT_FALSE(b.confIsInstancePropModified(QStringLiteral("fb_height")));
    // Texts travel as UTF-8 both ways.
    EXPECT_EQ(b.confGetString(QStringLiteral("kbo.country")), QStringLiteral("Österreich"));
    // Getters see a pending value at once: 1600 is read back although nothing is committed yet.
    // After confDiscard the same call gives 1280 again.
    EXPECT_EQ(b.confGetInstanceI32(QStringLiteral("fb_width")), 1600);
    EXPECT_TRUE(b.confGetBool(QStringLiteral("kbo.prefer_dedicated_gpu")));

    b.confDiscard();
    EXPECT_FALSE(b.confIsModified());
    EXPECT_EQ(confFile(), before);
    EXPECT_EQ(b.confGetString(QStringLiteral("kbo.country")), QStringLiteral("AT"));
    EXPECT_EQ(b.confGetInstanceI32(QStringLiteral("fb_width")), 1280);

    b.confSetInstanceString(QStringLiteral("graphics_engine"), QStringLiteral("pga"));
    b.confSetInstanceBool(QStringLiteral("custom_resolution_selected"), true);
    b.confSetI32(QStringLiteral("kbo.key_controls_overlay_opacity"), 65);
    b.confCommit();
    EXPECT_FALSE(b.confIsModified());
    // On disk an instance key carries its full name, kbo.instance.Pie64 and the key, although the
    // caller gave just the short one. Each value is written as quoted text: true becomes "1" and
    // the number 65 becomes "65".
    EXPECT_TRUE(fileHas("kbo.instance.Pie64.graphics_engine=\"pga\""));
    EXPECT_TRUE(fileHas("kbo.instance.Pie64.custom_resolution_selected=\"1\""));
    EXPECT_TRUE(fileHas("kbo.key_controls_overlay_opacity=\"65\""));
    EXPECT_EQ(b.confGetI32(QStringLiteral("kbo.key_controls_overlay_opacity")), 65);
    EXPECT_TRUE(b.confGetInstanceBool(QStringLiteral("custom_resolution_selected")));
    EXPECT_EQ(b.confGetInstanceString(QStringLiteral("graphics_engine")), QStringLiteral("pga"));

    // Another process's commit becomes visible on reload.
    std::ofstream(confPath_, std::ios::app) << "kbo.guid=\"g-2\"\n";
    // The appended line leaves two guid lines in the file, but the store still answers g-1 from
    // memory. Only confReload reads the file again, and then the later line counts.
    EXPECT_EQ(b.confGetString(QStringLiteral("kbo.guid")), QStringLiteral("g-1"));
    b.confReload();
    EXPECT_EQ(b.confGetString(QStringLiteral("kbo.guid")), QStringLiteral("g-2"));
}

// The first two calls read the same key and differ only in their default, so the answer is the
// default itself. Once false is stored explicitly, a default of true no longer applies.
TEST_F(UiBackendTest, BoolDefaultWhenEmpty)
{
    UiBackend& b = *backend_;
    EXPECT_FALSE(b.confGetBoolDefaultWhenEmpty(QStringLiteral("kbo.status.raw_mode"), false));
    EXPECT_TRUE(b.confGetBoolDefaultWhenEmpty(QStringLiteral("kbo.status.raw_mode"), true));
    b.confSetBool(QStringLiteral("kbo.status.raw_mode"), false);
    EXPECT_FALSE(b.confGetBoolDefaultWhenEmpty(QStringLiteral("kbo.status.raw_mode"), true));
}

// The backend keeps two things apart: the instance the store selected, which confGetInstance
// returns, and the name last passed to confSetInstance, which goes to the launcher. Selecting an
// unknown instance changes the second but not the first.
TEST_F(UiBackendTest, InstanceConfigChangedTellsTheLauncherTheRememberedName)
{
    // A separate peer process plays the launcher: it serves the bridge's object name and prints
    // each decoded message as a line. The test waits for READY first, because a notice sent before
    // the peer listens would have no receiver.
    IpcPeer peer({ "serve", utlObjectName("launcher_bridge"), "--decode", "bridge" });
    ASSERT_TRUE(peer.waitForLine("READY"));
    std::string line;
    backend_->instanceConfigChanged();
    ASSERT_TRUE(peer.waitForLine("MSG", &line));
    // The name is a process-wide record, so this first notice expects the state after SetUp's
    // reset, not an instance that an earlier test chose.
    EXPECT_EQ(line, "MSG bridgeOnInstanceConfigurationChanged(\"\")");

    backend_->confSetInstance(QStringLiteral("Pie64_1"));
    backend_->instanceConfigChanged();
    ASSERT_TRUE(peer.waitForLine("MSG", &line));
    EXPECT_EQ(line, "MSG bridgeOnInstanceConfigurationChanged(\"Pie64_1\")");

    // The name is the one given, also when the store did not select it; a
    // second backend object shares the process's record.
    UiBackend second(nullptr);
    backend_->confSetInstance(QStringLiteral("Unknown_2"));
    second.instanceConfigChanged();
    ASSERT_TRUE(peer.waitForLine("MSG", &line));
    EXPECT_EQ(line, "MSG bridgeOnInstanceConfigurationChanged(\"Unknown_2\")");
}

// ---- image traits -------------------------------------------------------------------------------

TEST_F(UiBackendTest, TraitListFollowsTheImageTable)
{
    UiBackend& b = *backend_;
    // The list is filled by a separate call, so a lookup before it finds no trait even for a known
    // image.
    EXPECT_EQ(b.getImageTrait(QStringLiteral("Pie64")), nullptr); // not filled yet
    uiFillImageTraitList(&b);
    const QList<UiAndroidImageTrait*>& list = b.imageTraits();
    ASSERT_EQ(list.size(), 4);
    const char* const order[] = { "Nougat32", "Nougat64", "Pie64", "Rvc64" };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i]->imageName(), QLatin1String(order[i]));
        // The traits have no QObject parent, so destroying some parent object does not free them.
        EXPECT_EQ(list[i]->parent(), nullptr);
    }
    EXPECT_FALSE(list[0]->is64Bit());
    EXPECT_EQ(list[0]->supportedHypervisors(), QStringList { "vbox" });
    EXPECT_EQ(list[0]->supportedGraphicsEngines(), (QStringList { "aga", "pga" }));
    EXPECT_EQ(list[1]->supportedHypervisors(), (QStringList { "vbox", "hyperv" }));
    EXPECT_EQ(list[2]->property("guestOs").toString(), "Pie");
    EXPECT_EQ(list[3]->displayName(), "Android 11");
    EXPECT_EQ(list[3]->shortDisplayName(), "Android 11");

    // The image is the part of the instance name before the first underscore, compared whole and
    // with its case: "Rvc64_1_x" gives "Rvc64", while "Nougat" matches neither Nougat32 nor
    // Nougat64.
    struct {
        const char* instance;
        const char* image; // nullptr: no trait
    } cases[] = {
        { "Pie64", "Pie64" },
        { "Pie64_12", "Pie64" },
        { "Rvc64_1_x", "Rvc64" },
        { "Nougat", nullptr },
        { "pie64", nullptr },
        { "", nullptr },
    };
    for (const auto& c : cases) {
        UiAndroidImageTrait* t = b.getImageTrait(QString::fromLatin1(c.instance));
        if (!c.image) {
            EXPECT_EQ(t, nullptr) << c.instance;
            continue;
        }
        ASSERT_NE(t, nullptr) << c.instance;
        EXPECT_EQ(t->imageName(), QLatin1String(c.image));
    }
    // The same object, not just an equal one: instances of one image share its trait.
    EXPECT_EQ(b.getImageTrait(QStringLiteral("Pie64")), b.getImageTrait(QStringLiteral("Pie64_3")));
}

TEST_F(UiBackendTest, DisplayNameIsTranslatedWhenMadeAndTheShortNameNever)
{
    TestTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // The translator is installed only while this object is constructed. The translated display
    // name read afterwards must therefore have been stored by the constructor, and a later change
    // of language does not reach it.
    UiAndroidImageTrait pie(UtlAndroidImageTraits::get("Pie64"));
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(pie.displayName(), "Pie 64 Bit");
    EXPECT_EQ(pie.shortDisplayName(), "P64");
    // Traits are handed to QML. With C++ ownership the engine does not count them as its own, so
    // its garbage collector must not delete them.
    EXPECT_EQ(QQmlEngine::objectOwnership(&pie), QQmlEngine::CppOwnership);
}

TEST_F(UiBackendTest, GraphicsEngineSupport)
{
    // The instance name is reduced to its image first, so Nougat64_2 answers for Nougat64. "pga"
    // is accepted for the Nougat images but not for Pie64 or Rvc64, and the engine name is
    // compared with its case.
    const struct {
        const char* vm;
        const char* engine;
        bool supported;
    } cases[] = {
        { "Nougat32", "pga", true },
        { "Nougat64_2", "pga", true },
        { "Pie64", "pga", false },
        { "Rvc64_1", "pga", false },
        { "Pie64", "aga", true },
        { "Nougat32", "aga", true },
        { "Pie64", "AGA", false },
        { "Pie64", "", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            backend_->isGraphicsEngineSupported(QString::fromLatin1(c.vm), QString::fromLatin1(c.engine)),
            c.supported)
            << c.vm << " " << c.engine;
    }
    // A name of no image is answered (and logged), not a stop of the process.
    EXPECT_FALSE(backend_->isGraphicsEngineSupported(QStringLiteral("Lollipop_1"), QStringLiteral("aga")));
    EXPECT_TRUE(logged("no Android image for instance 'Lollipop_1'"));
    XplTestLog::clear(); // the W line was the point
}

// ---- QML --------------------------------------------------------------------------------------------

TEST_F(UiBackendTest, QmlReadsThroughTheBackendAndKeepsNoTraitItWasHanded)
{
    // The bindings below are evaluated while the component is created, so list, context property
    // and selected instance have to be ready before make().
    uiFillImageTraitList(backend_.get());
    uiSetContextProperty(QStringLiteral("uiBackend"), backend_.get());
    backend_->confSetInstance(QStringLiteral("Pie64_1"));
    QObject* o = make(R"(
import QtQuick 2.15
import UiAndroidImageTrait 1.0
Item {
    property string pName: uiBackend.productName
    property string pCountry: uiBackend.confGetString("kbo.country")
    property int pWidth: uiBackend.confGetInstanceI32("fb_width")
    property int pTraits: uiBackend.imageTraitList.length
    property string pSecond: uiBackend.imageTraitList[1].imageName
    property string pShort: uiBackend.getImageTrait("Rvc64_2").shortDisplayName
    property bool pNoTrait: uiBackend.getImageTrait("Nougat") === null
    property UiAndroidImageTrait pEmpty: UiAndroidImageTrait {}
})");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->property("pName").toString(), "KestraBox");
    EXPECT_EQ(o->property("pCountry").toString(), "AT");
    EXPECT_EQ(o->property("pWidth").toInt(), 1920);
    EXPECT_EQ(o->property("pTraits").toInt(), 4);
    EXPECT_EQ(o->property("pSecond").toString(), "Nougat64");
    EXPECT_EQ(o->property("pShort").toString(), "Android 11");
    EXPECT_TRUE(o->property("pNoTrait").toBool());
    // QML can also create a trait itself. Such an object stands for no image, and its getters must
    // still work.
    auto* empty = o->property("pEmpty").value<UiAndroidImageTrait*>();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->imageName().isEmpty());
    EXPECT_FALSE(empty->is64Bit());

    // The engine's garbage collection leaves the handed-out traits alone.
    QPointer<UiAndroidImageTrait> rvc = backend_->getImageTrait(QStringLiteral("Rvc64"));
    objects_.clear();
    engine_->collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(rvc.isNull());
    // The engine outlives this test body, while TearDown destroys the backend before the base
    // fixture, so the context must not keep pointing at it. The QML objects go first, so that no
    // live binding sees the property become null.
    uiSetContextProperty(QStringLiteral("uiBackend"), nullptr);
}

TEST_F(UiBackendTest, ScrollingClosesAnOpenComboBoxPopup)
{
    uiSetContextProperty(QStringLiteral("uiBackend"), backend_.get());
    QObject* o = make(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    width: 300
    height: 300
    UiComboBox { objectName: "combo"; width: 200; model: ["one", "two", "three"] }
})");
    auto* w = qobject_cast<QQuickWindow*>(o);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(showAndDraw(w));
    QObject* combo = child<QObject>(w, "combo");
    ASSERT_NE(combo, nullptr);
    auto* popup = combo->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    QMetaObject::invokeMethod(popup, "open");
    // "opened" turns true only when the popup has finished opening. Starting to scroll earlier
    // would test a popup that is still on its way in.
    ASSERT_TRUE(uiTestWaitFor([&] { return popup->property("opened").toBool(); }));
    backend_->setProperty("pFlickableMoving", true);
    // Closing may run a transition, so the test waits for the popup to become invisible instead of
    // checking at once.
    EXPECT_TRUE(uiTestWaitFor([&] { return !popup->property("visible").toBool(); }));
    objects_.clear();
    uiSetContextProperty(QStringLiteral("uiBackend"), nullptr);
}

TEST_F(UiBackendTest, ThePlayersTopBarShowsWhatItReadsThroughTheBackend)
{
    uiSetContextProperty(QStringLiteral("uiBackend"), backend_.get());
    backend_->confSetInstance(QStringLiteral("Pie64"));
    // The root window supplies the properties the bar reads from its window; product name, CPU
    // count and memory come through uiBackend.
    QObject* o = make(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    width: 600
    height: 100
    property string title: "Pie64"
    property string pImageName: "P64"
    property bool pSideBarShown: true
    property bool pMaximized: false
    property var pBackend: null
    PlrTopBar { objectName: "bar"; width: 600; height: 32; pWindow: parent.Window.window }
})");
    ASSERT_NE(o, nullptr);
    const auto toolTip = [&](const char* name) {
        QObject* item = child<QObject>(o, name);
        auto* a = qobject_cast<UiToolTipAttached*>(qmlAttachedPropertiesObject<UiToolTip>(item, false));
        return a ? a->text() : QStringLiteral("<none>");
    };
    EXPECT_EQ(toolTip("iProductIcon"), "KestraBox");
    // Both numbers come from the selected instance, Pie64: its cpus and ram values in kConf.
    EXPECT_EQ(toolTip("iImageBadge"), "4 CPU cores, 3072 MB memory");
    objects_.clear();
    uiSetContextProperty(QStringLiteral("uiBackend"), nullptr);
}

// ---- custom resolutions -------------------------------------------------------------------------------

TEST_F(UiBackendTest, AnEmptyListHasNoRowsAndNoEntry)
{
    UiBackend& b = *backend_;
    EXPECT_TRUE(b.getCustomResolutionList().isEmpty());
    // With no entries the count is -1, not 0, so callers can't take it as a number of rows without
    // a check.
    EXPECT_EQ(b.getRowsCount(), -1);
    EXPECT_FALSE(b.checkIfResCanBeSaved(1920, 1080));
    EXPECT_FALSE(b.checkIfResCanBeSaved(0, 0));
}

// The count is the number of entries divided by three and rounded up: 3 entries give 1 row, 4 give
// 2 and 7 give 3. No entries give -1.
TEST_F(UiBackendTest, RowsOfThreeFromTheCachedList)
{
    UiBackend& b = *backend_;
    const struct {
        const char* text;
        int rows;
    } cases[] = {
        { "", -1 }, { "1 x 1", 1 }, { "1 x 1,2 x 2,3 x 3", 1 }, { "1 x 1,2 x 2,3 x 3,4 x 4", 2 },
        { "1,2,3,4,5,6", 2 }, { "1,2,3,4,5,6,7", 3 }, { ",", 1 }, // two empty entries are still entries
    };
    for (const auto& c : cases) {
        confSetListString("kbo.custom_resolutions", c.text);
        // Called for its side effect: it reads the list from the store into the backend's cache,
        // and getRowsCount counts that cache. Without this call the count would belong to the case
        // before.
        b.getCustomResolutionList();
        EXPECT_EQ(b.getRowsCount(), c.rows) << c.text;
    }
    EXPECT_EQ(b.getCustomResolutionList(), (QStringList { "", "" }));
}

// setCustomResolutionList appends one entry and commits it, despite its name, but leaves the
// cached list alone. Only getCustomResolutionList refreshes the cache, so the row count lags
// behind the file until then.
TEST_F(UiBackendTest, AddedEntriesAreStoredInOrderAndCountOnlyAfterReload)
{
    UiBackend& b = *backend_;
    b.confSetInstance(QStringLiteral("Pie64_1"));
    b.getCustomResolutionList();
    b.setCustomResolutionList(QStringLiteral("1920 x 1080"));
    EXPECT_TRUE(fileHas("kbo.custom_resolutions=\"1920 x 1080\""));
    EXPECT_EQ(b.getRowsCount(), -1); // the cache is as loaded before
    b.setCustomResolutionList(QStringLiteral("2560 x 1440"));
    EXPECT_TRUE(fileHas("kbo.custom_resolutions=\"1920 x 1080,2560 x 1440\""));
    EXPECT_EQ(b.getCustomResolutionList(), (QStringList { "1920 x 1080", "2560 x 1440" }));
    EXPECT_EQ(b.getRowsCount(), 1);

    // True means that the entry is in the stored list; the same numbers swapped are not found and
    // give false.
    EXPECT_TRUE(b.checkIfResCanBeSaved(1920, 1080));
    EXPECT_TRUE(b.checkIfResCanBeSaved(2560, 1440));
    EXPECT_FALSE(b.checkIfResCanBeSaved(1080, 1920));
    // Only the exact entry text counts.
    confSetListString("kbo.custom_resolutions", "1920x1080,-5 x 7");
    // The numbers are joined as "1920 x 1080" with spaces, so the stored "1920x1080" does not
    // match, while "-5 x 7" does. The answer follows the store at once: getCustomResolutionList
    // was not called after the change.
    EXPECT_FALSE(b.checkIfResCanBeSaved(1920, 1080));
    EXPECT_TRUE(b.checkIfResCanBeSaved(-5, 7));

    // Each addition reports the resolution with the image of the instance.
    ASSERT_TRUE(cldTestWaitForSent(2));
    const std::vector<CldTestSent> sent = cldTestSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].path, "/stats/miscellaneousstats");
    EXPECT_EQ(sent[0].url, "https://cloud.example/stats/miscellaneousstats");
    EXPECT_EQ(sent[0].field("tag"), "CustomResolution");
    EXPECT_EQ(sent[0].field("arg1"), "g-1");
    EXPECT_EQ(sent[0].field("arg2"), "Display");
    EXPECT_EQ(sent[0].field("arg3"), "1920 x 1080");
    EXPECT_EQ(sent[0].field("arg4"), "5.13.200.1028");
    EXPECT_EQ(sent[0].field("arg5"), "vyn");
    EXPECT_EQ(sent[0].field("arg6"), "AT");
    // The instance is Pie64_1, but the image name goes out: the part from the underscore on is
    // dropped.
    EXPECT_EQ(sent[0].field("arg7"), "Pie64");
    EXPECT_EQ(sent[1].field("arg3"), "2560 x 1440");

    b.confSetInstance(QStringLiteral("Rvc64"));
    b.setCustomResolutionList(QStringLiteral("800 x 600"));
    ASSERT_TRUE(cldTestWaitForSent(3));
    EXPECT_EQ(cldTestSent()[2].field("arg7"), "Rvc64");
}

TEST_F(UiBackendTest, RemovalTakesTheFirstMatchAndAlwaysCommits)
{
    UiBackend& b = *backend_;
    confSetListString("kbo.custom_resolutions", "1 x 1,2 x 2,1 x 1");
    confCommit();
    b.getCustomResolutionList();
    b.updateCustomResolutionList(QStringLiteral("1 x 1"));
    // Only the first "1 x 1" goes; the equal entry at the end stays, and the others keep their
    // order.
    EXPECT_TRUE(fileHas("kbo.custom_resolutions=\"2 x 2,1 x 1\""));
    EXPECT_EQ(b.getRowsCount(), 1);
    EXPECT_EQ(b.getCustomResolutionList(), (QStringList { "2 x 2", "1 x 1" }));

    // No match: nothing removed, but the store's pending changes are committed.
    b.confSetString(QStringLiteral("kbo.country"), QStringLiteral("DE"));
    // "2x2" differs from the stored "2 x 2" in its spaces and so removes nothing, yet the call
    // still commits the country changed just before.
    b.updateCustomResolutionList(QStringLiteral("2x2"));
    EXPECT_FALSE(b.confIsModified());
    EXPECT_TRUE(fileHas("kbo.country=\"DE\""));
    EXPECT_TRUE(fileHas("kbo.custom_resolutions=\"2 x 2,1 x 1\""));
}

// A resolution is blocked when another instance has its custom resolution selected and its width
// and height equal the two numbers. Unlike the lookup of stored entries, this compares numbers, so
// " 1920x1080 " is blocked as well, while 1080 x 1920 is not.
TEST_F(UiBackendTest, AResolutionAnotherInstanceShowsCannotBeDeleted)
{
    UiBackend& b = *backend_;
    b.confSetInstance(QStringLiteral("Pie64"));
    const struct {
        const char* selected; // Pie64_1's custom_resolution_selected
        const char* resolution;
        bool deletable;
    } cases[] = {
        { "1", "1920 x 1080", false },
        { "1", " 1920x1080 ", false },
        { "1", "1920 x 1081", true },
        { "1", "1080 x 1920", true },
        { "0", "1920 x 1080", true },
        { "1", "1920", true }, // the height reads 0
        { "1", "wide x 1080", true },
    };
    for (const auto& c : cases) {
        // Sets the flag of Pie64_1 through its full key, because Pie64 is the selected instance
        // here.
        b.confSetBool(QStringLiteral("kbo.instance.Pie64_1.custom_resolution_selected"),
            std::string(c.selected) == "1");
        EXPECT_EQ(b.checkIfResCanBeDeleted(QString::fromLatin1(c.resolution)), c.deletable)
            << c.selected << " '" << c.resolution << "'";
    }
    // The current instance is never asked.
    b.confSetInstance(QStringLiteral("Pie64_1"));
    // The flag is still set from the last case and Pie64_1 still shows 1920 x 1080, so the answer
    // is true just because the selected instance is left out. The other two, at 1280 x 720 and
    // 1600 x 900, do not match.
    EXPECT_TRUE(b.checkIfResCanBeDeleted(QStringLiteral("1920 x 1080")));
}

// ---- tools ----------------------------------------------------------------------------------------

TEST_F(UiBackendTest, ToolsGetTheirExactArgumentVectors)
{
    UiBackend& b = *backend_;
    const std::string install = kboTestInstallDir().string();
    for (const char* tool : { "QV-ForceGPU", "QV-DiskCompaction" })
        fs::remove(uiTestToolCallsFile(tool));
    b.runForceGpu(QStringLiteral("1"));
    b.launchDiskCleanup(QStringLiteral("Pie64_1"), QString());
    // The tool runs in its own process, so its record appears some time after runForceGpu returns.
    ASSERT_TRUE(uiTestWaitFor([] { return uiTestToolCalls("QV-ForceGPU").size() == 1; }));
    // The caller passes just the "1"; the backend adds the install folder as the second argument.
    EXPECT_EQ(uiTestToolCalls("QV-ForceGPU")[0], (std::vector<std::string> { "1", install }));
    ASSERT_TRUE(uiTestWaitFor([] { return uiTestToolCalls("QV-DiskCompaction").size() == 1; }));
    EXPECT_EQ(uiTestToolCalls("QV-DiskCompaction")[0],
        (std::vector<std::string> { "--instance", "Pie64_1", "--launch", "" }));
    // The disk tool goes through the elevation path.
    EXPECT_NE(kboTestReadFile(kboTestRoot() / "run" / "host-actions.log").find("runas"), std::string::npos);

    // The collector's own report keeps the arguments it received. Reports
    // of earlier tests of this process share the folder: they go first.
    const fs::path folder = kboTestRoot() / "run" / "problem-reports";
    fs::remove_all(folder);
    // Collects the argument list of each report. The error_code overload makes a folder that does
    // not exist yet look empty instead of throwing. If a report has no text yet, the whole result
    // is empty, so a wait on the count goes on until each report can be read.
    const auto reports = [&folder] {
        std::vector<std::vector<std::string>> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string text = kboTestReadFile(e.path() / "report.json");
            if (text.empty())
                return std::vector<std::vector<std::string>> {}; // still being written
            std::vector<std::string> args;
            const boost::json::value report = boost::json::parse(text);
            for (const auto& a : report.at("arguments").as_array())
                args.emplace_back(a.as_string().c_str());
            out.push_back(args);
        }
        return out;
    };
    b.runLogCollector(QStringLiteral("-instance=Pie64"));
    ASSERT_TRUE(uiTestWaitFor([&] { return reports().size() == 1; }));
    EXPECT_EQ(reports()[0], std::vector<std::string> { "-instance=Pie64" });
    // The text is split at each single space, so the two spaces in a row put an empty argument
    // between the options.
    b.runLogCollector(QStringLiteral("-instance=Pie64  -googleLoginIssue"));
    ASSERT_TRUE(uiTestWaitFor([&] { return reports().size() == 2; }));
    // A directory is listed in no fixed order, so the second report is searched for instead of
    // taken by its index.
    bool found = false;
    for (const auto& r : reports())
        found = found || r == std::vector<std::string> { "-instance=Pie64", "", "-googleLoginIssue" };
    EXPECT_TRUE(found);
}

TEST_F(UiBackendTest, AToolThatCannotStartIsLogged)
{
    // An install folder without the tools makes each start fail. The failures are logged before
    // the calls return, so the log can be checked without waiting.
    uiTestRegisterInstallDir(kboTestMakeDir("empty-install"));
    UiBackend& b = *backend_;
    b.runForceGpu(QStringLiteral("0"));
    b.runLogCollector(QStringLiteral("-instance=Pie64"));
    b.launchDiskCleanup(QStringLiteral("Pie64"), QString());
    EXPECT_TRUE(logged("Failed to run ForceGPU: err "));
    EXPECT_TRUE(logged("Failed to launch LogCollector: "));
    EXPECT_TRUE(logged("launchDiskCleanup: Failed to launch DiskCompactionTool: err "));
    // The registered folder is process-wide, so the one with the tools is put back.
    uiTestRegisterInstallDir(kboTestInstallDir());
    XplTestLog::clear(); // the E lines were the point
}

// ---- pages --------------------------------------------------------------------------------------------

TEST_F(UiBackendTest, HelpArticleAndCloudPageAddresses)
{
    // Has to exist before the first open call, or the page would go to the real desktop.
    UrlCatcher catcher;
    UiBackend& b = *backend_;
    b.confSetInstance(QStringLiteral("Pie64_1"));
    const std::string common = "?oem=vyn&prod_ver=5.13.200.1028&eng_ver=5.13.200.1028&guid=g-1";
    b.openHelpArticle(QStringLiteral("low_ram"));
    b.openUrl(QStringLiteral("privacy"));
    b.openEmail(QStringLiteral("help@example.org"));
    // An empty account id leaves an empty parameter.
    b.confSetString(QStringLiteral("kbo.kestrabox_account_id"), QString());
    b.confSetString(QStringLiteral("kbo.locale"), QStringLiteral("de-AT"));
    b.openHelpArticle(QStringLiteral("ABI_Help"));
    // These pages open within the calls, without a cloud request, so no wait is needed. Help
    // articles turn the locale zh-CN into zh-TW and carry the account, machine and instance
    // fields, with the account id encoded; the privacy page keeps zh-CN and ends after the
    // installation type.
    ASSERT_EQ(catcher.urls.size(), 4u);
    EXPECT_EQ(catcher.urls[0],
        "https://cloud.example/zq3/help_articles" + common
            + "&locale=zh-TW&launcher_version=&installation_type=FullEdition&article=low_ram"
              "&kestrabox_account_id=dXNlckBleGFtcGxlLm9yZw==&country=AT&machine_id=m-1"
              "&version_machine_id=vm-1&campaign_hash=c-1&install_id=i-1&vmname=Pie64_1");
    // Other cloud pages keep the locale as it is.
    EXPECT_EQ(catcher.urls[1],
        "https://cloud.example/zq3/privacy" + common
            + "&locale=zh-CN&launcher_version=&installation_type=FullEdition");
    EXPECT_EQ(catcher.urls[2], "mailto:help@example.org");
    EXPECT_NE(catcher.urls[3].find("&locale=de-AT&"), std::string::npos);
    EXPECT_NE(catcher.urls[3].find("&kestrabox_account_id=&country=AT&"), std::string::npos);

    b.openRawModeHelp();
    // The expected article is computed from this machine's own version with the same function, so
    // the test does not depend on where it runs. The version table below checks the function
    // itself.
    ASSERT_EQ(catcher.urls.size(), 5u);
    EXPECT_NE(catcher.urls[4].find(
                  "&article=" + uiRawModeArticle(utlGetOsVersion(), utlGetOsCurrentVersion()) + "&"),
        std::string::npos);
}

TEST(UiRawModeArticle, FollowsTheWindowsVersion)
{
    // "10.0.build" in exactly three parts gives the Windows 11 article from build 22000 on; 21999
    // does not, nor does a fourth part. The current version matters only in the "0.0.build" rows,
    // where 6.1 gives the Windows 7 article and 6.2 or 6.3 the Windows 8 one. Windows 10 and 11
    // also report 6.3 there, so it must not decide for a 10.0 version.
    const struct {
        const char* version;
        const char* currentVersion;
        const char* article;
    } cases[] = {
        { "10.0.22000", "6.3", "RawMode_help_Win11" },
        { "10.0.22621", "6.3", "RawMode_help_Win11" },
        { "10.0.19045", "6.3", "RawMode_help" },
        { "10.0.21999", "6.3", "RawMode_help" },
        { "10.1.22621", "6.3", "RawMode_help" },
        { "11.0.22621", "6.3", "RawMode_help" },
        { "10.0", "6.3", "RawMode_help" },
        { "10.0.22621.1", "6.3", "RawMode_help" },
        { "0.0.7601", "6.1", "RawMode_help_Win7" },
        { "0.0.9200", "6.2", "RawMode_help_Win8" },
        { "0.0.9600", "6.3", "RawMode_help_Win8" },
        { "0.0.6002", "6.0", "RawMode_help" },
        { "0", "", "RawMode_help" },
        { "", "6.1", "RawMode_help" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(uiRawModeArticle(c.version, c.currentVersion), c.article)
            << c.version << " " << c.currentVersion;
}

TEST_F(UiBackendTest, SupportPageFromTheCloudReply)
{
    UrlCatcher catcher;
    const std::string fallback = UI_DEFAULT_SUPPORT_URL;
    // Only http and https addresses from the reply are opened. A network error, text that is not
    // JSON, a missing, null or empty value and any other scheme lead to the default page. A value
    // of the wrong type, such as a number or an array, opens nothing and logs an error.
    const struct {
        int error;
        const char* body;
        std::string opened; // empty: nothing opens
    } cases[] = {
        { CLD_NET_HOST_NOT_FOUND, "", fallback },
        { 0, R"({"support_url":"https://help.example/chat?x=1"})", "https://help.example/chat?x=1" },
        { 0, R"({"support_url":"http://help.example/"})", "http://help.example/" },
        { 0, R"({"support_url":""})", fallback },
        { 0, R"({"support_url":null})", fallback },
        { 0, R"({"other":"https://x.example/"})", fallback },
        { 0, "not json", fallback },
        { 0, R"({"support_url":"file:///etc/passwd"})", fallback },
        { 0, R"j({"support_url":"javascript:alert(1)"})j", fallback },
        { 0, R"({"support_url":5})", "" },
        { 0, R"({"support_url":["https://x.example/"]})", "" },
    };
    // A last request whose page opens shows that every earlier reply was handled.
    const std::string marker = "https://help.example/last";
    // Each case clears the caught addresses and the log before its request; otherwise the wait
    // could be satisfied by what the previous case left.
    for (const auto& c : cases) {
        catcher.urls.clear();
        XplTestLog::clear();
        cldTestSetReply("/qv_suite/get_support_links", c.error, c.body);
        backend_->openQQSupportUrl();
        // When nothing should open there is no event to wait for. The error line shows that the
        // bad reply was handled, and then a second request with the marker address has to be the
        // only page that opened.
        if (c.opened.empty()) {
            // Replies come in any order: the bad one is handled first.
            ASSERT_TRUE(uiTestWaitFor([&] { return logged(": json value support_url: Invalid type "); }))
                << c.body;
            // The function name in the log line is matched as literal text, so a change in how
            // that line names its origin fails here.
            EXPECT_TRUE(logged("UiBackend::openQQSupportUrl::<lambda_1>::operator (): ")) << c.body;
            cldTestSetReply("/qv_suite/get_support_links", 0, R"({"support_url":")" + marker + "\"}");
            backend_->openQQSupportUrl();
            ASSERT_TRUE(uiTestWaitFor([&] { return !catcher.urls.empty(); })) << c.body;
            EXPECT_EQ(catcher.urls, std::vector<std::string> { marker }) << c.body;
            continue;
        }
        ASSERT_TRUE(uiTestWaitFor([&] { return !catcher.urls.empty(); })) << c.body;
        EXPECT_EQ(catcher.urls, std::vector<std::string> { c.opened }) << c.body;
    }
    // Replies arrive asynchronously, but the page has to be opened from the GUI thread. The flag
    // is sticky, so this one check covers the whole loop.
    EXPECT_FALSE(catcher.offGuiThread);
    // The request names the edition and version.
    const std::vector<CldTestSent> sent = cldTestSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].path, "/qv_suite/get_support_links");
    EXPECT_EQ(sent[0].field("oem"), "vyn");
    EXPECT_EQ(sent[0].field("player_version"), "5.13.200.1028");
    XplTestLog::clear(); // the W and E lines were the point
}

TEST_F(UiBackendTest, SettingStatsCarryThreeTextsAndEmptyRest)
{
    backend_->sendSettingStats(
        QStringLiteral("hamburger_menu"), QStringLiteral("fixed_window_size"), QStringLiteral("toggle_on"));
    ASSERT_TRUE(cldTestWaitForSent(1));
    const CldTestSent s = cldTestSent()[0];
    EXPECT_EQ(s.path, "/qv_suite/setting_stats");
    // Looks at the last eight fields and compares names, values and order. Unused arguments are
    // sent as empty fields, not left out.
    EXPECT_EQ(s.tail(8),
        (std::vector<std::pair<std::string, std::string>> { { "event_type", "hamburger_menu" },
            { "sub_event_type", "fixed_window_size" }, { "arg1", "toggle_on" }, { "arg2", "" },
            { "arg3", "" }, { "arg4", "" }, { "arg5", "" }, { "app_package", "" } }));
}

// ---- machine facts and utilities --------------------------------------------------------------------

// A chooser of the user's files (the APK install) opens in Downloads, or
// the home folder without one: never in the player's working folder.
TEST_F(UiBackendTest, TheUsersFilesOpenInDownloadsElseHome)
{
    // The environment belongs to the process, so both values are kept and put back for later
    // tests. Qt looks for the Downloads folder under HOME and in the user-dirs file of
    // XDG_CONFIG_HOME, so both have to point into the test folder.
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    const fs::path dir = kboTestMakeDir("UsersFilesHome");
    qputenv("HOME", QByteArray::fromStdString(dir.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
    const QString homeUrl = QUrl::fromLocalFile(QString::fromStdString(dir.string())).toString();
    EXPECT_EQ(backend_->userFilesFolder().toString(), homeUrl);
    fs::create_directories(dir / "Downloads");
    // The same backend gives the new answer, so the folder is looked up on each call and not kept
    // from the first.
    EXPECT_EQ(backend_->userFilesFolder().toString(), homeUrl + "/Downloads");
    qputenv("HOME", home);
    // A null value means that the variable was not set. It is removed again then, because putting
    // back an empty value would leave it defined.
    if (config.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", config);
}

TEST_F(UiBackendTest, ReadableAbiList)
{
    backend_->confSetInstance(QStringLiteral("Pie64"));
    // "mips" in kConf has no readable name and is left out; the others keep the order of the list.
    EXPECT_EQ(backend_->getAbiList(), "x86 32-bit, x86 64-bit, ARM 64-bit");
    // Unknown names are skipped without leaving a separator behind: "arm", "riscv", "x86" gives
    // two names and one comma. Names are matched with their case, so "X86" is unknown.
    const struct {
        std::vector<std::string> abis;
        const char* text;
    } cases[] = {
        { { "x64", "arm64" }, "x86 64-bit, ARM 64-bit" },
        { {}, "" },
        { { "mips" }, "" },
        { { "arm", "riscv", "x86" }, "ARM 32-bit, x86 32-bit" },
        { { "X86", "" }, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(uiReadableAbiList(c.abis), c.text);
}

TEST_F(UiBackendTest, ShutdownFollowsTheSessionQuery)
{
    EXPECT_FALSE(backend_->isOsShuttingDown());
    XwinMsg msg;
    msg.message = XWIN_WM_QUERYENDSESSION;
    // The message goes straight to the filter's handler, so no real end of the session is needed.
    // The backend reads the state that the handler sets.
    UiNativeEventFilter::handleMessage(msg);
    EXPECT_TRUE(backend_->isOsShuttingDown());
    // The state lives outside the backend object, so a new backend alone would not clear it for
    // the tests that follow.
    uiResetOsShuttingDownForTest();
    EXPECT_FALSE(backend_->isDirect3D11RhiSupported());
}

TEST_F(UiBackendTest, HitTestNeedsAlphaTen)
{
    // Two pixels: alpha 9 on the left, alpha 10 on the right.
    QImage image(2, 1, QImage::Format_ARGB32);
    // PNG keeps alpha values exactly, so 9 and 10 come back from the file and test both sides of
    // the limit: 10 is the lowest alpha that accepts a click.
    image.setPixel(0, 0, qRgba(255, 0, 0, 9));
    image.setPixel(1, 0, qRgba(255, 0, 0, 10));
    const fs::path png = kboTestMakeDir("hit") / "two.png";
    ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(png.string()));

    // The click is given in item coordinates and scaled to the image. With 2 pixels over a width
    // of 20, x from 0 to 9 falls on the left pixel and x from 10 to 19 on the right one. A point
    // outside the item, an item without width or height and an image that can't be loaded give
    // false.
    const struct {
        QUrl source;
        int width, height, x, y;
        bool accepted;
    } cases[] = {
        { url, 20, 10, 5, 5, false }, // alpha 9
        { url, 20, 10, 15, 5, true }, // alpha 10
        { url, 20, 10, 10, 0, true },
        { url, 20, 10, 9, 9, false },
        { url, 20, 10, 20, 5, false }, // right of the item
        { url, 20, 10, 15, 10, false }, // below it
        { url, 20, 10, -20, 5, false }, // left of it
        { url, 20, 10, 15, -10, false }, // above it
        { url, 0, 10, 15, 5, false }, // no width
        { url, 20, -1, 15, 5, false }, // no height
        { QUrl::fromLocalFile(QStringLiteral("/no/such/image.png")), 20, 10, 15, 5, false },
        { QUrl(), 20, 10, 15, 5, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(backend_->isTransparentClickAccepted(c.source, c.width, c.height, c.x, c.y), c.accepted)
            << c.source.toString().toStdString() << " " << c.width << "x" << c.height << " at " << c.x << ","
            << c.y;
    }
}

TEST_F(UiBackendTest, FolderNamesAndBrowserInput)
{
    TestTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // The text "New folder" is replaced wherever it stands in the name, twice in the third case,
    // and the rest is kept, such as the "(2)". The match is case-sensitive, so "new folder (2)"
    // stays.
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        { "New folder", "Neuer Ordner" },
        { "New folder (2)", "Neuer Ordner (2)" },
        { "Old New folder New folder", "Old Neuer Ordner Neuer Ordner" },
        { "new folder (2)", "new folder (2)" },
        { "Macros", "Macros" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(backend_->translateFolderName(QString::fromUtf8(c.name)), QString::fromUtf8(c.shown));
    QCoreApplication::removeTranslator(&translator);
    // With the translator gone the name comes back unchanged, so the translation is looked up on
    // each call.
    EXPECT_EQ(backend_->translateFolderName(QStringLiteral("New folder (2)")), "New folder (2)");

    const fs::path dir = kboTestMakeDir("browser");
    std::ofstream(dir / "page.html") << "<p>x</p>";
    EXPECT_EQ(backend_->fromUserInputInBrowser(QString::fromStdString((dir / "page.html").string())),
        QUrl::fromLocalFile(QString::fromStdString((dir / "page.html").string())));
    EXPECT_EQ(backend_->fromUserInputInBrowser(QString::fromStdString(dir.string())),
        QUrl::fromLocalFile(QString::fromStdString(dir.string())));
    // A file of the current folder named alone (the text by itself reads as a
    // web host).
    const QString before = QDir::currentPath();
    // The current folder is process-wide, so it is put back right after the check. It has to be
    // the test folder here, because "page.html" is first looked up there and would otherwise
    // become a web address.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.string())));
    EXPECT_EQ(backend_->fromUserInputInBrowser(QStringLiteral("page.html")),
        QUrl::fromLocalFile(QString::fromStdString((dir / "page.html").string())));
    QDir::setCurrent(before);
    EXPECT_EQ(
        backend_->fromUserInputInBrowser(QStringLiteral("example.org/a")), QUrl("http://example.org/a"));
    EXPECT_EQ(backend_->fromUserInputInBrowser(QStringLiteral("/no/such/file.html")),
        QUrl::fromLocalFile(QStringLiteral("/no/such/file.html")));
}

} // namespace

#include "UiBackend_test.moc"
