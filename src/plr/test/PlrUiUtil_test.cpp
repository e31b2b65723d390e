// The window's small services: the icon file's all-or-nothing write, and
// what of a clipboard text reaches the guest.
#include "PlrInputEnv.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/guest/PlrHcall.h"
#include "plr/window/PlrUi.h"
#include "plr/window/PlrUiUtil.h"

#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestGui.h"
#include "testkit/XplTestChild.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "xpl/Xproc.h"
#include "xpl/Xstr.h"

#include "PlrTestGuest.h"
#include "PlrTestUtil.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QQuickWindow>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrUiUtil_test {

namespace {

QPixmap square(int side, QColor colour)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return QPixmap::fromImage(image);
}

QByteArray png(const QPixmap& p)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    p.save(&buffer, "PNG");
    return bytes;
}

TEST(PlrUiUtil, AnIconFileIsReplacedOnlyOnceItIsWhollyWritten)
{
    ASSERT_NE(kboTestGuiApp(), nullptr);
    const auto dir = kboTestMakeDir("icons");
    const QString path = QString::fromStdString((dir / "app.png").string());
    plrTestWriteFile(dir / "app.png", "the old icon");

    // A null picture cannot be encoded: nothing is written, the old file stays.
    EXPECT_FALSE(plrWriteIconFile(QImage(), path));
    EXPECT_EQ(plrTestReadFile(dir / "app.png"), "the old icon");
    // A folder that does not exist.
    EXPECT_FALSE(plrWriteIconFile(square(16, Qt::red).toImage(), path + "/nested.png"));

    ASSERT_TRUE(plrWriteIconFile(square(32, Qt::red).toImage(), path));
    EXPECT_EQ(QByteArray::fromStdString(plrTestReadFile(dir / "app.png")), png(square(32, Qt::red)));
}

TEST(PlrUiUtil, ClipboardTextForTheGuestIsCutOnWholeCharacters)
{
    struct Case {
        QString text;
        std::string expected;
    };
    const QString longAscii(5000, QLatin1Char('a'));
    // 3999 units, then a character of two units (U+1F600) that the cut at
    // 4000 units would split.
    const QString splitPair
        = QString(3999, QLatin1Char('b')) + QString::fromUtf8("\xF0\x9F\x98\x80") + "tail";
    // 1999 two-byte characters (3998 bytes) and a three-byte one: 4001 bytes.
    const QString splitBytes = QString(1999, QChar(0x00E9)) + QChar(0x20AC);
    const Case cases[] = {
        { QString(), "" },
        { "short", "short" },
        { longAscii, std::string(4000, 'a') },
        { splitPair, std::string(3999, 'b') },
        { splitBytes, QString(1999, QChar(0x00E9)).toStdString() },
    };
    for (const Case& c : cases) {
        const std::string out = plrClipboardTextForGuest(c.text);
        EXPECT_EQ(out, c.expected) << c.text.size();
        EXPECT_LE(out.size(), 4000u);
        EXPECT_EQ(QString::fromStdString(out).toStdString(), out); // valid UTF-8 throughout
    }
}

// Child: another program that puts a text on the player's clipboard and
// serves it until the player has read it.
void holdClipboardText()
{
    // On the player's display (DISPLAY comes from it), not a server of its own.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "kbo-test-clipboard";
    static char* argv[] = { name, nullptr };
    kboTestEndWithoutExitHandlers();
    new QGuiApplication(argc, argv);
    QGuiApplication::clipboard()->setText(QStringLiteral("from another program"));
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->ownsClipboard(); }));
    xplTestRaise("clipboard-set");
    const auto limit = static_cast<int>(std::chrono::milliseconds(kXplTestWait).count());
    EXPECT_TRUE(
        QTest::qWaitFor([] { return std::filesystem::exists(xplTestSignal("clipboard-read")); }, limit));
}

// The player's window as it is set up: once Ready, a text another program
// copies goes to the guest; the text the guest itself put on the clipboard
// is not sent back to it.
TEST(PlrUiUtil, TheGuestGetsTheClipboardTextOfAnotherProgramButNotItsOwnBack)
{
    if (xprocGetEnv("KBO_TEST_CLIPBOARD_HOLDER") == "1")
        return holdClipboardText();
    if (plrTestInChild())
        return;
    XplTestLog log;
    ASSERT_NE(kboTestGuiApp(), nullptr);
    const auto data = plrTestInstallProduct(plrTestConfFor({ "Pie64" }));
    ASSERT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    PlrGlobals& g = plrGlobals();
    g.instanceName = "Pie64";
    g.hidden = true;
    PlrTestGuest guest;
    uiInitQml();
    ASSERT_EQ(plrUiInit(1280, 720), 0);
    plrSetState(PLR_STATE_READY);
    QClipboard* clipboard = QGuiApplication::clipboard();

    // The guest's text: on the clipboard, the player owns it.
    plrSetClipboardTextHcall("from the guest");
    ASSERT_TRUE(QTest::qWaitFor([&] { return clipboard->text() == QStringLiteral("from the guest"); }));
    EXPECT_TRUE(clipboard->ownsClipboard());
    // Where there is a selection (X11), the text stands there too.
    if (clipboard->supportsSelection()) {
        EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("from the guest"));
    }

    // Another program's text reaches the guest, and is the only one that does.
    XprocHandle holder;
    ASSERT_EQ(xplTestStartChild(&holder, { { "KBO_TEST_CLIPBOARD_HOLDER", "1" } }), 0);
    ASSERT_TRUE(xplTestAwait("clipboard-set"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return clipboard->text() == QStringLiteral("from another program"); }));
    // The change reaches the player as an event: wait serving events.
    const auto limit = static_cast<int>(std::chrono::milliseconds(kXplTestWait).count());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !guest.calls().empty(); }, limit));
    EXPECT_EQ(guest.calls(), std::vector<std::string> { "SetClipboardText from another program" });
    xplTestRaise("clipboard-read");
    EXPECT_EQ(xplTestFinish(&holder), 0);
}

// Raising the main window raises what it owns after it: its transients,
// hidden ones too (shown again, a window comes back where it stood), each
// after its owner, and nothing of another owner.
TEST(PlrUiUtil, TheMainWindowsTransientsAreRaisedAfterItOwnersFirst)
{
    ASSERT_NE(kboTestGuiApp(), nullptr);
    QWindow main, prompt, overlay, dialog, hidden, other;
    prompt.setTransientParent(&dialog); // made before its owner: the order follows ownership
    overlay.setTransientParent(&main);
    dialog.setTransientParent(&main);
    hidden.setTransientParent(&main);
    for (QWindow* w : { &main, &prompt, &overlay, &dialog, &other })
        w->show();
    const QList<QWindow*> order = plrTransientsToRaise(&main);
    ASSERT_EQ(order.size(), 4);
    EXPECT_TRUE(order.contains(&overlay));
    EXPECT_TRUE(order.contains(&hidden));
    EXPECT_LT(order.indexOf(&dialog), order.indexOf(&prompt));
    EXPECT_FALSE(order.contains(&other));
    EXPECT_FALSE(order.contains(&main));
    EXPECT_TRUE(plrTransientsToRaise(&other).isEmpty());
}

// A window the main window's QML made (the settings, a dialog) counts as the
// player's child while it has the focus; the main window itself and a window
// of no one do not. The focus change records it for the gamepad's thread.
TEST(PlrUiUtil, AWindowOfTheMainWindowWithTheFocusIsAnActiveChild)
{
    if (plrTestInChild())
        return;
    PlrInputEnv env;
    QQuickWindow child;
    child.setParent(env.main); // as QML parents the windows it makes
    QQuickWindow stranger;
    const struct {
        const char* what;
        QWindow* focused;
        bool child;
    } cases[] = { { "a child", &child, true }, { "the main window", env.main, false },
        { "another window", &stranger, false } };
    for (const auto& c : cases) {
        if (c.focused != env.main)
            c.focused->setGeometry(300, 300, 200, 100);
        c.focused->show();
        c.focused->requestActivate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == c.focused; })) << c.what;
        EXPECT_EQ(plrIsAnyChildWindowActive(), c.child) << c.what;
        plrOnWindowFocusChanged(reinterpret_cast<void*>(c.focused->winId()), true);
        EXPECT_EQ(plrGlobals().childWindowActive.load(), c.child) << c.what;
    }
    child.setParent(nullptr);
}

TEST(PlrUiUtil, TabletModeNeedsTheSlateSwitchAndAReadyTouchScreen)
{
    const uint32_t ready = PLR_DIGITIZER_READY, integrated = PLR_DIGITIZER_INTEGRATED_TOUCH,
                   external = PLR_DIGITIZER_EXTERNAL_TOUCH;
    const struct {
        bool slate;
        uint32_t digitizer;
        bool tablet;
    } cases[] = {
        { true, ready | integrated, true },
        { true, ready | external, true },
        { true, ready | integrated | external, true },
        { true, integrated, false }, // not ready
        { true, ready, false }, // no touch input (a pen only)
        { false, ready | integrated, false }, // a laptop with a touch screen
        { true, 0, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plrTabletModeFrom(c.slate, c.digitizer), c.tablet) << c.slate << " " << c.digitizer;

    // The kernel's device list: the lid switch is no tablet switch, and a
    // tablet switch whose event node cannot be read counts as off.
    const std::filesystem::path dir = kboTestMakeDir("input");
    std::ofstream(dir / "devices") << "I: Bus=0019 Vendor=0000 Product=0005 Version=0000\n"
                                      "N: Name=\"Lid Switch\"\n"
                                      "H: Handlers=event0 \n"
                                      "B: EV=21\n"
                                      "B: SW=1\n"
                                      "\n"
                                      "I: Bus=0019 Vendor=0000 Product=0006 Version=0000\n"
                                      "N: Name=\"Intel HID switches\"\n"
                                      "H: Handlers=kbd event7 \n"
                                      "B: EV=23\n"
                                      "B: SW=2\n";
    EXPECT_FALSE(plrSlateModeOn(dir / "devices", dir)); // no event7 node here
    EXPECT_FALSE(plrSlateModeOn(dir / "missing", dir));
}

} // namespace

} // namespace PlrUiUtil_test
