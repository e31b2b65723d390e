// The control library: every framework QML file loads without a Qt warning,
// and the controls' own behaviour (assets per state, elided text, the real
// spin box, hidden combo entries, toast timing, click-through, the error
// bubble, pop-up windows on a display without translucent windows).
#include "UiTestBackend.h"
#include "UiTestSupport.h"

#include "testkit/KboXvfb.h"
#include "ui/UiToolTip.h"
#include "ui/UiWindowMask.h"

#include <QAnimationDriver>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// QML files of other parts of the player that run on the framework; each
// is made like the framework's own files. Add a file here when it comes.
const char* const kMoreFiles[] = {
    "qrc:/plr.qml",
    "qrc:/PlrLaunchAppWindow.qml",
    "qrc:/PlrAppImagePreferenceWindow.qml",
    "qrc:/PlrSettingsItems.qml",
    "qrc:/PlrAdvancedSetting.qml",
    "qrc:/PlrShortcutsSetting.qml",
    "qrc:/PlrGamepadSetting.qml",
    "qrc:/PlrGameSetting.qml",
    "qrc:/PlrPreferencesSetting.qml",
    "qrc:/PlrDeviceSetting.qml",
    "qrc:/PlrAudioSetting.qml",
    "qrc:/PlrScreenTranslateWindow.qml",
    "qrc:/PlrMediaGalleryWindow.qml",
    "qrc:/PlrNotificationBar.qml",
    "qrc:/PlrUserDataSetting.qml",
    "qrc:/PlrAboutSetting.qml",
    "qrc:/PlrTroubleSigningIn.qml",
    "qrc:/PlrVolumePopup.qml",
    "qrc:/PlrAdsWindow.qml",
    "qrc:/PlrExitPromotionsWindow.qml",
    "qrc:/PlrAdSlot.qml",
    "qrc:/PlrOnboardingWindow.qml",
    "qrc:/PlrEcoModePopup.qml",
    "qrc:/PlrGameOrientationPopup.qml",
    "qrc:/PlrTopBarMenu.qml",
    "qrc:/MnsMacroManagerWindow.qml",
    "qrc:/MnsSyncOperationWindow.qml",
    "qrc:/MnsMacroSchedulerWindow.qml",
    "qrc:/MnsCreateMacroScheduleWindow.qml",
    "qrc:/MnsMacroExportWindow.qml",
    "qrc:/MnsMacroImportWindow.qml",
    "qrc:/MnsMacroSettingsWindow.qml",
    "qrc:/MnsMergeMacroWindow.qml",
    "qrc:/KmmOverlayWindow.qml",
    "qrc:/KmmOverlayKeyBadge.qml",
    "qrc:/KmmOverlayItem.qml",
    "qrc:/KmmOverlayDpad.qml",
    "qrc:/KmmOverlayRotate.qml",
    "qrc:/KmmOverlayFreeLook.qml",
    "qrc:/KmmOverlayMOBADpad.qml",
    "qrc:/KmmOverlayCrosshair.qml",
    "qrc:/KmmOverlaySmartScroll.qml",
    "qrc:/KmmOverlaySmartScrollPopup.qml",
    "qrc:/KmmImportExport.qml",
    "qrc:/KmmSchemesExportWindow.qml",
    "qrc:/KmmSchemesImportWindow.qml",
    "qrc:/KmmScriptEditorWindow.qml",
    "qrc:/KmmEditorCallback.qml",
    "qrc:/KmmEditorControlItem.qml",
    "qrc:/KmmEditorCrosshair.qml",
    "qrc:/KmmEditorDontForwardKeys.qml",
    "qrc:/KmmEditorDpad.qml",
    "qrc:/KmmEditorEdgeScroll.qml",
    "qrc:/KmmEditorFreeLook.qml",
    "qrc:/KmmEditorKeyField.qml",
    "qrc:/KmmEditorLockCursor.qml",
    "qrc:/KmmEditorMobaDpad.qml",
    "qrc:/KmmEditorMobaDpadCancel.qml",
    "qrc:/KmmEditorMobaHero.qml",
    "qrc:/KmmEditorMobaSkill.qml",
    "qrc:/KmmEditorMobaSkillCancel.qml",
    "qrc:/KmmEditorMouseZoom.qml",
    "qrc:/KmmEditorNativeCursor.qml",
    "qrc:/KmmEditorPan.qml",
    "qrc:/KmmEditorPanLookAround.qml",
    "qrc:/KmmEditorPanShoot.qml",
    "qrc:/KmmEditorRotate.qml",
    "qrc:/KmmEditorScript.qml",
    "qrc:/KmmEditorScroll.qml",
    "qrc:/KmmEditorSendOriginalKeys.qml",
    "qrc:/KmmEditorSettingsPopup.qml",
    "qrc:/KmmEditorSmallButton.qml",
    "qrc:/KmmEditorSmartScroll.qml",
    "qrc:/KmmEditorState.qml",
    "qrc:/KmmEditorSubItem.qml",
    "qrc:/KmmEditorSwipe.qml",
    "qrc:/KmmEditorTap.qml",
    "qrc:/KmmEditorTapRepeat.qml",
    "qrc:/KmmEditorTilt.qml",
    "qrc:/KmmEditorWindow.qml",
    "qrc:/KmmEditorZoom.qml",
    "qrc:/KmmSchemesPopup.qml",
};

// Drives Qt's animations while it is alive: their time moves only when the
// test advances it, in frame-sized steps, whatever the wall clock does.
class UiTestAnimationClock : public QAnimationDriver {
public:
    static constexpr qint64 kFrameMs = 16;

    UiTestAnimationClock()
    {
        QObject::connect(this, &QAnimationDriver::started, [this] { elapsed_ = 0; });
        install();
    }
    ~UiTestAnimationClock() override { uninstall(); }

    qint64 elapsed() const override { return elapsed_; }

    // Waits until an animation has asked for ticks; its time counts from here.
    bool awaitStart()
    {
        return uiTestWaitFor([this] { return isRunning(); });
    }

    // Moves the animations' time to `ms` since they started, frame by frame.
    void advanceTo(qint64 ms)
    {
        while (elapsed_ < ms) {
            elapsed_ = std::min(elapsed_ + kFrameMs, ms);
            advance();
        }
    }

private:
    qint64 elapsed_ = 0;
};

class UiControls : public UiTest {
protected:
    // A window holding the given QML item text.
    QQuickWindow* windowWith(const std::string& items, int width = 400, int height = 300)
    {
        QObject* o = make("import QtQuick 2.15\nimport QtQuick.Window 2.15\nimport QtQuick.Controls 2.15\n"
                          "import UiToolTipControl 1.0\nWindow {\n width: "
            + std::to_string(width) + "\n height: " + std::to_string(height) + "\n" + items + "\n}\n");
        auto* w = qobject_cast<QQuickWindow*>(o);
        return w && showAndDraw(w) ? w : nullptr;
    }
    // A toast under the window, made but not shown; it stays while the test
    // looks. Null on failure.
    QQuickWindow* toastOn(QQuickWindow* w, const QString& text, const QString& action = {}, bool stay = true)
    {
        QQmlComponent component(engine_, QUrl(QStringLiteral("qrc:/UiToastPopup.qml")));
        QObject* o = component.createWithInitialProperties(
            { { QStringLiteral("transientParent"), QVariant::fromValue<QObject*>(w) },
                { QStringLiteral("pToastMessage"), text }, { QStringLiteral("pActionText"), action } },
            engine_->rootContext());
        if (!o) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        objects_.emplace_back(o);
        auto* toast = qobject_cast<QQuickWindow*>(o);
        if (toast && stay)
            toast->property("pToastTimer").value<QObject*>()->setProperty("interval", 600000);
        return toast;
    }
};

// The same on OpenGL, the renderer of the player's windows: the framework's
// shader effects compile there, and the toast's window goes its own way.
class UiControlsOpenGl : public UiControls {
protected:
    void SetUp() override
    {
        if (!kboTestOpenGl())
            GTEST_SKIP() << "needs a process of its own with OpenGL (ctest runs each test alone)";
        UiControls::SetUp();
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) << "another renderer was asked for";
    }
};

TEST_F(UiControlsOpenGl, EveryFrameworkFileLoadsWithoutAWarning)
{
    // Made as QML makes them (Qt.createComponent, createObject): items in a
    // window, windows shown until they have drawn.
    QQuickWindow* host = windowWith(R"(
    function fMake(url) {
        var c = Qt.createComponent(url)
        if (c.status !== Component.Ready) { console.warn(url, c.errorString()); return null }
        var o = c.createObject(contentItem)
        if (!o) return null
        if (o.show !== undefined && o.contentItem !== undefined) { o.show(); return o }
        return o
    }
)",
        600, 400);
    ASSERT_NE(host, nullptr);
    QStringList files;
    for (const QString& f : QDir(QStringLiteral(":/")).entryList({ QStringLiteral("Ui*.qml") }, QDir::Files))
        files << QStringLiteral("qrc:/") + f;
    for (const char* f : kMoreFiles)
        files << QString::fromLatin1(f);
    ASSERT_GT(files.size(), 30);
    // The browser's web views need the web engine readied (as the player
    // does before it opens one), without its sandbox (tests run as root).
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    uiPrepareWebEngine();
    for (const QString& file : files) {
        XplTestLog::clear();
        QVariant made;
        ASSERT_TRUE(
            QMetaObject::invokeMethod(host, "fMake", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, file)));
        QPointer<QObject> object(made.value<QObject*>());
        EXPECT_FALSE(object.isNull()) << file.toStdString();
        if (auto* window = qobject_cast<QQuickWindow*>(object.data())) {
            bool drawn = false;
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { drawn = true; });
            EXPECT_TRUE(uiTestWaitFor([&] { return object.isNull() || drawn; })) << file.toStdString();
        } else {
            QTest::qWait(20);
        }
        if (!object.isNull())
            delete object.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(uiTestQtProblems().empty()) << file.toStdString() << ":\n"
                                                << uiTestJoin(uiTestQtProblems());
    }
}

TEST_F(UiControls, ImagesAreNamedAssetsAndButtonsShowTheirStates)
{
    QQuickWindow* w = windowWith(R"(
    UiImage { objectName: "empty" }
    UiImageButton { objectName: "button"; x: 100; y: 100; asset: "Reload"; pImageWidth: 32; pImageHeight: 32 }
    UiImageButton { objectName: "still"; x: 200; y: 100; asset: "Reload"; pImageWidth: 32; pImageHeight: 32
                    pDisableClickAndHoveredState: true }
    UiImageButton { objectName: "busy"; x: 300; y: 100; asset: "Reload"; pImageWidth: 32; pImageHeight: 32
                    pImageAnimationRunning: true }
)");
    ASSERT_NE(w, nullptr);
    auto* empty = child<QQuickItem>(w, "empty");
    EXPECT_TRUE(empty->property("source").toUrl().isEmpty());
    EXPECT_EQ(empty->property("status").toInt(), 0); // Image.Null: nothing loaded

    auto* button = child<QQuickItem>(w, "button");
    auto shownBy = [](QQuickItem* b) {
        auto* image = b->property("contentItem").value<QQuickItem*>();
        return image->property("source").toUrl().toString();
    };
    auto shown = [&] { return shownBy(button); };
    EXPECT_EQ(shown(), QStringLiteral("qrc:/qrcAssets/Reload.svg"));
    QTest::mouseMove(w, QPoint(116, 116));
    EXPECT_TRUE(uiTestWaitFor([&] { return shown() == QStringLiteral("qrc:/qrcAssets/Reload_hover.svg"); }));
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(116, 116));
    EXPECT_EQ(shown(), QStringLiteral("qrc:/qrcAssets/Reload_click.svg"));
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(116, 116));
    auto* image = button->property("contentItem").value<QQuickItem*>();
    EXPECT_EQ(image->property("status").toInt(), 1); // Image.Ready

    // One without the states keeps its image hovered and pressed.
    auto* still = child<QQuickItem>(w, "still");
    QTest::mouseMove(w, QPoint(216, 116));
    ASSERT_TRUE(uiTestWaitFor([&] { return still->property("hovered").toBool(); }));
    EXPECT_EQ(shownBy(still), QStringLiteral("qrc:/qrcAssets/Reload.svg"));
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(216, 116));
    EXPECT_TRUE(still->property("down").toBool());
    EXPECT_EQ(shownBy(still), QStringLiteral("qrc:/qrcAssets/Reload.svg"));
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(216, 116));

    // A busy one shows the turning loader, and its own image again after.
    auto* busy = child<QQuickItem>(w, "busy");
    EXPECT_EQ(shownBy(busy), QStringLiteral("qrc:/qrcAssets/SidebarLoader_white.svg"));
    busy->setProperty("pImageAnimationRunning", false);
    EXPECT_EQ(shownBy(busy), QStringLiteral("qrc:/qrcAssets/Reload.svg"));
}

// An image is first drawn at the configured UI scale, then, once ready, at
// exactly its size.
TEST_F(UiControls, AnImageLoadsFirstAtTheUiScaleThenAtItsSize)
{
    UiTestBackend backend;
    backend.conf.insert(QStringLiteral("kbo.ui_scale_factor"), QStringLiteral("2.00"));
    uiSetContextProperty(QStringLiteral("uiBackend"), &backend);
    QQuickWindow* w = windowWith(R"(
    UiImage {
        objectName: "image"; asset: "Reload"; pImageWidth: 16; pImageHeight: 16
        property real pWidest: 0
        onImplicitWidthChanged: pWidest = Math.max(pWidest, implicitWidth)
    }
)");
    ASSERT_NE(w, nullptr);
    auto* image = child<QQuickItem>(w, "image");
    EXPECT_EQ(image->property("pWidest").toReal(), 32);
    EXPECT_TRUE(uiTestWaitFor([&] { return image->implicitWidth() == 16; }));
    objects_.clear();
    uiSetContextProperty(QStringLiteral("uiBackend"), nullptr);
}

// An editable image field: its button ends the edit (read-only again) and
// says so.
TEST_F(UiControls, TheImageFieldsButtonEndsTheEdit)
{
    QQuickWindow* w = windowWith(R"(
    property int pClicks: 0
    UiTextImageField {
        objectName: "field"; x: 50; y: 50; width: 200; pAsset: "SaveSmall"; pReadOnly: false
        onClicked: pClicks++
    }
)");
    ASSERT_NE(w, nullptr);
    auto* field = child<QQuickItem>(w, "field");
    EXPECT_FALSE(field->property("readOnly").toBool());
    // The 12 x 12 button sits 4 pixels from the field's right end.
    const QPointF at = field->mapToScene(QPointF(field->width() - 10, field->height() / 2));
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    EXPECT_EQ(w->property("pClicks").toInt(), 1);
    EXPECT_TRUE(field->property("readOnly").toBool());
}

TEST_F(UiControls, AnElidedButtonShowsItsFullTextAsAToolTip)
{
    uiSetToolTipDelayMs(20);
    const QString text = QStringLiteral("Remove every key binding of this scheme");
    QQuickWindow* w = windowWith(R"(
    UiButton { objectName: "button"; x: 50; y: 50; width: 90; text: "Remove every key binding of this scheme" }
)");
    ASSERT_NE(w, nullptr);
    QQuickWindow* tip = nullptr;
    QTest::mouseMove(w, QPoint(80, 60));
    EXPECT_TRUE(uiTestWaitFor([&] {
        for (QWindow* t : QGuiApplication::topLevelWindows())
            if (t->isVisible() && (t->flags() & Qt::ToolTip) == Qt::ToolTip)
                tip = qobject_cast<QQuickWindow*>(t);
        return tip != nullptr;
    }));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->property("toolTipText").toString(), text);
    uiCloseToolTip();
    uiSetToolTipDelayMs(0);
}

// A disabled button stays readable on the dark windows: its text stands
// out from its background as drawn (each blended with the window's colour
// by the button's opacity) in every colour variant. The variants' own
// colours at a lower opacity were grey on grey and blue on blue.
TEST_F(UiControls, DisabledButtonsStayReadable)
{
    QQuickWindow* w = windowWith(R"(
    color: UiTheme.colors.primary90
    UiButton { objectName: "accent"; enabled: false; text: "Start sync" }
    UiButton { objectName: "secondary"; y: 40; enabled: false; text: "Merge macros"; pColor: UiTheme.buttons.colors.secondary }
    UiButton { objectName: "tertiary"; y: 80; enabled: false; text: "Optimize now"; pColor: UiTheme.buttons.colors.tertiary }
    UiButton { objectName: "danger"; y: 120; enabled: false; text: "Stop"; pColor: UiTheme.buttons.colors.danger }
)");
    ASSERT_NE(w, nullptr);
    const auto luminance = [](const QColor& c) {
        const auto channel
            = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const QColor window = w->color();
    for (const char* name : { "accent", "secondary", "tertiary", "danger" }) {
        SCOPED_TRACE(name);
        auto* button = child<QQuickItem>(w, name);
        ASSERT_NE(button, nullptr);
        auto* state = button->property("pColorState").value<QObject*>();
        ASSERT_NE(state, nullptr);
        const double opacity = button->opacity();
        const auto drawn = [&](const QColor& c) {
            return QColor::fromRgbF(opacity * c.redF() + (1 - opacity) * window.redF(),
                opacity * c.greenF() + (1 - opacity) * window.greenF(),
                opacity * c.blueF() + (1 - opacity) * window.blueF());
        };
        const double text = luminance(drawn(state->property("textColor").value<QColor>()));
        const double back = luminance(drawn(state->property("background").value<QColor>()));
        EXPECT_GE((std::max(text, back) + 0.05) / (std::min(text, back) + 0.05), 4.5);
    }
}

TEST_F(UiControls, AButtonWiderThanItsContentCentresIt)
{
    // Full-width buttons (a cover's install button, a vertical dialog
    // footer) must not push their text to one end.
    QQuickWindow* w = windowWith(R"(
    UiButton { objectName: "plain"; x: 10; y: 10; width: 360; text: "Install" }
    UiButton { objectName: "icon"; x: 10; y: 60; width: 360; text: "Reload"; asset: "Reload" }
    UiButton { objectName: "after"; x: 10; y: 110; width: 360; text: "Reload"; asset: "Reload"; pImageAfterText: true }
    UiButton { objectName: "fits"; x: 10; y: 160; text: "Fits" }
)");
    ASSERT_NE(w, nullptr);
    for (const char* name : { "plain", "icon", "after", "fits" }) {
        SCOPED_TRACE(name);
        auto* button = child<QQuickItem>(w, name);
        auto* content = button->property("contentItem").value<QQuickItem*>();
        ASSERT_FALSE(content->childItems().isEmpty());
        QQuickItem* row = content->childItems().first();
        ASSERT_GT(row->width(), 0);
        const QRectF shown = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
        const QRectF whole = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
        EXPECT_NEAR(shown.center().x(), whole.center().x(), 1.0);
        EXPECT_GE(shown.left(), whole.left() + button->property("leftPadding").toReal() - 1);
    }
}

TEST_F(UiControls, TheSpinBoxStepsOverRealNumbers)
{
    QQuickWindow* w = windowWith(R"(
    UiSpinBox { objectName: "spin"; x: 20; y: 20; decimalPlaces: 1; realFrom: 0.5; realTo: 2.0; realStepSize: 0.1; realValue: 0.5 }
)");
    ASSERT_NE(w, nullptr);
    auto* spin = child<QQuickItem>(w, "spin");
    EXPECT_EQ(spin->property("displayText").toString(), QStringLiteral("0.5"));
    // The up arrow: the upper half of the right 20 pixels.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(20 + 60 - 10, 20 + 5));
    EXPECT_EQ(spin->property("displayText").toString(), QStringLiteral("0.6"));
    EXPECT_DOUBLE_EQ(spin->property("realValue").toDouble(), 0.6);
}

TEST_F(UiControls, ComboEntriesMarkedInvisibleTakeNoRoom)
{
    QQuickWindow* w = windowWith(R"(
    UiComboBox {
        objectName: "combo"
        x: 20; y: 20; width: 200
        textRole: "name"
        pVisibilityRole: "shown"
        model: ListModel {
            ListElement { name: "A"; shown: true }
            ListElement { name: "B"; shown: false }
            ListElement { name: "C"; shown: true }
            ListElement { name: "D"; shown: false }
            ListElement { name: "E"; shown: true }
        }
    }
)");
    ASSERT_NE(w, nullptr);
    auto* combo = child<QQuickItem>(w, "combo");
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(60, 30));
    QStringList shown;
    ASSERT_TRUE(uiTestWaitFor([&] {
        shown.clear();
        for (QQuickItem* entry : uiTestItems(w))
            if (entry->inherits("QQuickItemDelegate") && entry->isVisible() && entry->height() > 0)
                shown << entry->property("text").toString()
                        + QString::number(entry->property("pIndex").toInt());
        return shown.size() == 3;
    }));
    Q_UNUSED(combo);
    shown.sort();
    EXPECT_EQ(shown, QStringList({ QStringLiteral("A0"), QStringLiteral("C2"), QStringLiteral("E4") }));
}

// A window with a toast, and an animation that runs on beside it: Qt times
// a lone pause (the toast's shown time) by a timer of its own, apart from the
// animation driver, and only while other animations run does the test's
// clock drive it too.
const char* const kToastOverAnimation = R"(
    UiToast { objectName: "toast" }
    Item { NumberAnimation on x { from: 0; to: 1; duration: 1000; loops: Animation.Infinite } }
)";

// A toast fades in, stays and fades out within its display time: the
// duration asked for, at least twice the fade time, the default without one.
TEST_F(UiControls, AToastShowsForAtLeastTwiceItsFadeTime)
{
    // The threaded render loop ticks animations by its own driver, which the
    // test clock cannot replace; the loop is chosen once a process, so the
    // test runs in a child on the basic loop.
    if (!xplTestIsChild()) {
        EXPECT_TRUE(uiTestPassesInChild({ { "QSG_RENDER_LOOP", "basic" } }));
        return;
    }
    QQuickWindow* w = windowWith(kToastOverAnimation);
    ASSERT_NE(w, nullptr);
    auto* toast = child<QQuickItem>(w, "toast");
    EXPECT_EQ(toast->property("pFadeTime").toInt(), 300);
    UiTestAnimationClock clock;
    ASSERT_TRUE(clock.awaitStart());
    // The first frame takes up the time since the last frame of Qt's own
    // driver; the test's time counts from there.
    clock.advanceTo(UiTestAnimationClock::kFrameMs);
    const struct {
        int fade;
        QVariant duration; // none: invalid
        int time;
    } cases[] = {
        { 300, 100, 600 }, // fade in 300, no pause, fade out 300
        { 300, 1000, 1000 },
        { 300, QVariant(), 3000 },
        { 100, 100, 200 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        toast->setProperty("pFadeTime", c.fade);
        ASSERT_TRUE(QMetaObject::invokeMethod(
            toast, "fShow", Q_ARG(QVariant, QStringLiteral("Saved")), Q_ARG(QVariant, c.duration)));
        EXPECT_EQ(toast->property("pTime").toInt(), c.time);
        QCoreApplication::processEvents(); // the animation starts with the next frame
        const qint64 start = clock.elapsed();
        const auto at = [&](qint64 ms) { clock.advanceTo(start + ms); };
        // Rising, fully shown, still so as the fade out begins, falling,
        // there just before the end and gone after it.
        const int out = c.time - c.fade;
        at(c.fade / 2);
        EXPECT_GT(toast->opacity(), 0.2);
        EXPECT_LT(toast->opacity(), 0.8);
        at(c.fade);
        EXPECT_EQ(toast->opacity(), 1);
        at(out);
        EXPECT_EQ(toast->opacity(), 1);
        at(out + c.fade / 2);
        EXPECT_GT(toast->opacity(), 0.2);
        EXPECT_LT(toast->opacity(), 0.8);
        at(c.time - UiTestAnimationClock::kFrameMs);
        EXPECT_GT(toast->opacity(), 0);
        at(c.time);
        EXPECT_EQ(toast->opacity(), 0);
    }
}

// A second message while one shows takes its place, shown at once and for
// its own time from then on; the cross fades the toast out at once, and a
// message during that fade shows again.
TEST_F(UiControls, ASecondToastTakesOverAndTheCrossEndsIt)
{
    if (!xplTestIsChild()) {
        EXPECT_TRUE(uiTestPassesInChild({ { "QSG_RENDER_LOOP", "basic" } }));
        return;
    }
    QQuickWindow* w = windowWith(kToastOverAnimation);
    ASSERT_NE(w, nullptr);
    auto* toast = child<QQuickItem>(w, "toast");
    auto* text = child<QQuickItem>(w, "toastText");
    auto* cross = child<QQuickItem>(w, "toastCross");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(cross, nullptr);
    UiTestAnimationClock clock;
    ASSERT_TRUE(clock.awaitStart());
    // The first frame takes up the time since the last frame of Qt's own
    // driver; the test's time counts from there.
    clock.advanceTo(UiTestAnimationClock::kFrameMs);
    qint64 start = 0;
    const auto at = [&](qint64 ms) { clock.advanceTo(start + ms); };
    // Each step counts from the moment it was taken.
    const auto show = [&](const char* message, const QVariant& duration) {
        const bool called = QMetaObject::invokeMethod(
            toast, "fShow", Q_ARG(QVariant, QString::fromLatin1(message)), Q_ARG(QVariant, duration));
        QCoreApplication::processEvents();
        start = clock.elapsed();
        return called;
    };
    const auto close = [&] {
        QTest::mouseClick(w, Qt::LeftButton, {}, cross->mapToScene(QPointF(6, 6)).toPoint());
        QCoreApplication::processEvents();
        start = clock.elapsed();
    };
    // Steps the clock to `ms`, each frame's opacity no lower (rising) or no
    // higher than the one before.
    const auto steadily = [&](qint64 ms, bool rising) {
        qreal last = toast->opacity();
        while (clock.elapsed() < start + ms) {
            clock.advanceTo(std::min(clock.elapsed() + UiTestAnimationClock::kFrameMs, start + ms));
            if (rising ? toast->opacity() < last : toast->opacity() > last)
                return false;
            last = toast->opacity();
        }
        return true;
    };
    ASSERT_TRUE(show("First", 1000));
    at(500);
    ASSERT_EQ(toast->opacity(), 1);
    // Shown 1000 from now, its last 300 fading.
    ASSERT_TRUE(show("Second", 1000));
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Second"));
    EXPECT_TRUE(steadily(700, true));
    EXPECT_EQ(toast->opacity(), 1);
    at(1000);
    EXPECT_EQ(toast->opacity(), 0);

    // The cross halfway through the fade in: down from there over 300, and
    // it stays gone.
    ASSERT_TRUE(show("Third", QVariant()));
    at(150);
    ASSERT_GT(toast->opacity(), 0.2);
    close();
    EXPECT_TRUE(steadily(300 - UiTestAnimationClock::kFrameMs, false));
    EXPECT_GT(toast->opacity(), 0);
    at(300);
    EXPECT_EQ(toast->opacity(), 0);
    at(4000);
    EXPECT_EQ(toast->opacity(), 0);

    // A message while the cross fades it: it comes back.
    ASSERT_TRUE(show("Fourth", QVariant()));
    at(300);
    ASSERT_EQ(toast->opacity(), 1);
    close();
    at(150);
    ASSERT_LT(toast->opacity(), 0.8);
    ASSERT_TRUE(show("Fifth", QVariant()));
    EXPECT_TRUE(steadily(300, true));
    EXPECT_EQ(toast->opacity(), 1);
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Fifth"));
}

// A toast is its text in a box padded 10 by 4, then, when it has one, its
// 12 x 12 cross 10 pixels on; a long text wraps within its widest, by
// default the desktop's width in device pixels.
TEST_F(UiControls, AToastIsItsTextAndItsCrossInItsBox)
{
    QQuickWindow* w = windowWith(R"(
    readonly property color pBackground: UiTheme.colors.overlayPrimary
    readonly property color pBorder: UiTheme.colors.primary50
    readonly property font pFont: UiTheme.fonts.bodyExtraSmall
    UiToast { objectName: "crossed" }
    UiToast { objectName: "bare"; y: 60; pShowCross: false }
    UiToast { objectName: "narrow"; y: 120; pMaximumWidth: 150 }
    UiToast { objectName: "lines"; y: 200; pShowCross: false }
)",
        800, 300);
    ASSERT_NE(w, nullptr);
    const QString shortText = QStringLiteral("Your screenshot is saved.");
    const struct {
        const char* name;
        QString text;
        bool cross;
    } cases[] = {
        { "crossed", shortText, true },
        { "bare", shortText, false },
        { "narrow", shortText + QLatin1Char(' ') + shortText, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* toast = child<QQuickItem>(w, c.name);
        ASSERT_NE(toast, nullptr);
        // Laid out by the next frame.
        bool drawn = false;
        const auto frames = QObject::connect(w, &QQuickWindow::frameSwapped, [&] { drawn = true; });
        ASSERT_TRUE(QMetaObject::invokeMethod(toast, "fShow", Q_ARG(QVariant, c.text), Q_ARG(QVariant, {})));
        EXPECT_TRUE(uiTestWaitFor([&] { return drawn; }));
        QObject::disconnect(frames);
        auto* text = toast->findChild<QQuickItem*>(QStringLiteral("toastText"));
        auto* cross = toast->findChild<QQuickItem*>(QStringLiteral("toastCross"));
        ASSERT_NE(text, nullptr);
        ASSERT_NE(cross, nullptr);
        EXPECT_EQ(toast->property("color").value<QColor>(), w->property("pBackground").value<QColor>());
        EXPECT_EQ(toast->property("border").value<QObject*>()->property("color").value<QColor>(),
            w->property("pBorder").value<QColor>());
        EXPECT_EQ(text->property("font").value<QFont>(), w->property("pFont").value<QFont>());
        EXPECT_EQ(text->mapToItem(toast, QPointF(0, 0)).x(), 10);
        EXPECT_EQ(cross->isVisible(), c.cross);
        const qreal crossRoom = c.cross ? 10 + 12 : 0;
        EXPECT_EQ(toast->implicitWidth(), 10 + text->width() + crossRoom + 10);
        EXPECT_EQ(toast->implicitHeight(), 4 + std::max(text->height(), c.cross ? 12.0 : 0.0) + 4);
        if (c.cross) {
            EXPECT_EQ(QSizeF(cross->width(), cross->height()), QSizeF(12, 12));
            EXPECT_EQ(cross->mapToItem(toast, QPointF(0, 0)).x(), 10 + text->width() + 10);
        }
        if (toast->objectName() == QLatin1String("narrow")) {
            EXPECT_LE(toast->implicitWidth(), 150);
            EXPECT_GT(text->property("lineCount").toInt(), 1);
        } else {
            EXPECT_EQ(text->property("lineCount").toInt(), 1);
            const QScreen* screen = w->screen();
            EXPECT_EQ(toast->property("pMaximumWidth").toReal(),
                screen->availableVirtualSize().width() * screen->devicePixelRatio());
        }
    }
    // The lines of a text are centred on each other: a short line above a
    // long one starts further in. The toast showed one line before: it grows
    // to the two.
    auto* toast = child<QQuickItem>(w, "lines");
    auto* text = toast->findChild<QQuickItem*>(QStringLiteral("toastText"));
    ASSERT_TRUE(QMetaObject::invokeMethod(
        toast, "fShow", Q_ARG(QVariant, QStringLiteral("Saved.")), Q_ARG(QVariant, {})));
    ASSERT_TRUE(uiTestWaitFor([&] { return toast->opacity() > 0.5; }));
    ASSERT_TRUE(QMetaObject::invokeMethod(toast, "fShow",
        Q_ARG(QVariant, QStringLiteral("Saved.\nYour screenshot is saved in its folder.")),
        Q_ARG(QVariant, {})));
    ASSERT_TRUE(
        uiTestWaitFor([&] { return toast->opacity() == 1 && text->property("lineCount").toInt() == 2; }));
    const QImage shot = w->grabWindow();
    const QRect box = text->mapRectToScene(QRectF(0, 0, text->width(), text->height())).toRect();
    const QColor back = shot.pixelColor(box.left() - 5, box.center().y());
    const auto inkFrom = [&](int top, int bottom) {
        for (int x = box.left(); x <= box.right(); ++x)
            for (int y = top; y <= bottom; ++y) {
                const QColor c = shot.pixelColor(x, y);
                if (std::abs(c.red() - back.red()) + std::abs(c.green() - back.green())
                        + std::abs(c.blue() - back.blue())
                    > 120)
                    return x;
            }
        return box.right() + 1;
    };
    const int middle = box.top() + box.height() / 2;
    EXPECT_GT(inkFrom(box.top(), middle - 1) - inkFrom(middle, box.bottom()), 20);
    EXPECT_EQ(toast->implicitHeight(), 4 + text->height() + 4);
}

TEST_F(UiControls, RoundedRegionsCutTheirCornersOnly)
{
    struct Case {
        QRect rect;
        qreal radius;
        QPoint in, out; // a pixel inside, one cut away (out of rect: none)
    };
    const Case cases[] = {
        { QRect(0, 0, 20, 10), 0, QPoint(0, 0), QPoint(-1, 0) },
        { QRect(0, 0, 20, 10), 4, QPoint(2, 0), QPoint(1, 0) },
        { QRect(10, 5, 20, 10), 4, QPoint(29, 9), QPoint(10, 5) },
        // Wider than half the shorter side: a pill, round ends.
        { QRect(0, 0, 40, 10), 100, QPoint(5, 0), QPoint(0, 1) },
    };
    for (const Case& c : cases) {
        const QRegion r = uiRoundedRegion(c.rect, c.radius);
        EXPECT_EQ(r.boundingRect(), c.rect) << c.radius;
        EXPECT_TRUE(r.contains(c.in)) << c.radius;
        EXPECT_FALSE(r.contains(c.out)) << c.radius;
        EXPECT_TRUE(r.contains(c.rect.center())) << c.radius;
        // The four corners are alike: mirrored pixels agree.
        for (int y = c.rect.top(); y <= c.rect.bottom(); ++y)
            for (int x = c.rect.left(); x <= c.rect.right(); ++x) {
                const int mx = c.rect.left() + c.rect.right() - x, my = c.rect.top() + c.rect.bottom() - y;
                ASSERT_EQ(r.contains(QPoint(x, y)), r.contains(QPoint(mx, my))) << x << "," << y;
                ASSERT_EQ(r.contains(QPoint(x, y)), r.contains(QPoint(x, my))) << x << "," << y;
            }
    }
    EXPECT_TRUE(uiRoundedRegion(QRect(), 4).isEmpty());
}

TEST_F(UiControlsOpenGl, AToastOverARedrawingWindowShowsOnTheScreen)
{
    // The window beneath redraws all the time, as the game does.
    QQuickWindow* w = windowWith(R"(
    x: 100; y: 100; color: "#ff0000"
    Rectangle {
        anchors.fill: parent; color: "#ff0000"
        NumberAnimation on opacity { from: 1; to: 0.99; loops: Animation.Infinite; duration: 100 }
    }
)");
    ASSERT_NE(w, nullptr);
    QQuickWindow* toast = toastOn(w, QStringLiteral("Your screenshot is saved."));
    ASSERT_NE(toast, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(toast, "fShowMessage", Q_ARG(QVariant, 0), Q_ARG(QVariant, 0.4)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toast, UI_TEST_WAIT_MS));
    auto* mask = toast->findChild<UiWindowMask*>();
    ASSERT_NE(mask, nullptr);
    const QRect box(0, 0, toast->width(), toast->height());
    if (!uiWindowsTranslucent()) {
        // No translucent windows here: the toast is opaque and cut to its box.
        EXPECT_LE(toast->format().alphaBufferSize(), 0);
        auto* background = toast->property("pBackground").value<QQuickItem*>();
        ASSERT_NE(background, nullptr);
        EXPECT_EQ(mask->appliedMask(),
            uiRoundedRegion(QRectF(0, 0, background->width(), background->height()).toRect(), 14));
    }
    // What the screen holds (the X server's own pixels): the toast's dark
    // box over the red window; where its corner is cut, the red beneath.
    QScreen* screen = toast->screen();
    const QPoint at = toast->position();
    auto pixel = [&](QPoint p) {
        return screen->grabWindow(0, at.x() + p.x(), at.y() + p.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    EXPECT_TRUE(uiTestWaitFor([&] {
        const QColor c = pixel(box.center());
        return c.red() < 60 && c.green() < 60;
    })) << pixel(box.center()).name().toStdString();
    if (!uiWindowsTranslucent()) {
        EXPECT_TRUE(uiTestWaitFor([&] { return pixel(QPoint(0, 0)).red() > 200; }))
            << pixel(QPoint(0, 0)).name().toStdString();
    }
}

// A toast closes itself after 2 s, or after 5 s when it offers an action.
TEST_F(UiControls, AToastPopupsTimeFollowsItsAction)
{
    QQuickWindow* w = windowWith("x: 0; y: 0", 800, 600);
    ASSERT_NE(w, nullptr);
    const std::pair<QString, int> cases[] = { { QString(), 2000 }, { QStringLiteral("Open folder"), 5000 } };
    for (const auto& [action, ms] : cases) {
        SCOPED_TRACE(ms);
        QQuickWindow* toast = toastOn(w, QStringLiteral("Your screenshot is saved."), action, false);
        ASSERT_NE(toast, nullptr);
        ASSERT_TRUE(
            QMetaObject::invokeMethod(toast, "fShowMessage", Q_ARG(QVariant, {}), Q_ARG(QVariant, {})));
        auto* timer = toast->property("pToastTimer").value<QObject*>();
        EXPECT_EQ(timer->property("interval").toInt(), ms);
        EXPECT_TRUE(timer->property("running").toBool());
        timer->setProperty("running", false); // the test ends it
    }
}

// A toast naming a folder of a long path (the media folder's) wraps within
// its widest, within its window, and keeps its first four lines of a path
// longer still: never a band across the screen.
TEST_F(UiControls, ALongToastWrapsWithinItsWidest)
{
    const QString path = QStringLiteral("/home/user/") + QStringLiteral("folder/").repeated(12);
    const QString notSaved = QStringLiteral("Your screenshot could not be saved in %1.").arg(path);
    const struct {
        int windowWidth;
        QString text;
        int maxWidth;
        int minLines;
        bool truncated;
    } cases[] = {
        { 1600, notSaved, 600, 2, false },
        { 400, notSaved, 400 - 80, 2, true },
        { 1600, QStringLiteral("Saved in ") + QString(2000, 'x'), 600, 4, true },
        { 1600, QStringLiteral("Your screenshot is saved."), 600, 1, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowWidth);
        QQuickWindow* w = windowWith("x: 0; y: 0", c.windowWidth, 600);
        ASSERT_NE(w, nullptr);
        QQuickWindow* toast = toastOn(w, c.text, QStringLiteral("Open folder"));
        ASSERT_NE(toast, nullptr);
        ASSERT_TRUE(
            QMetaObject::invokeMethod(toast, "fShowMessage", Q_ARG(QVariant, {}), Q_ARG(QVariant, {})));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(toast, UI_TEST_WAIT_MS));
        auto* message = toast->findChild<QQuickItem*>(QStringLiteral("toastMessage"));
        ASSERT_NE(message, nullptr);
        EXPECT_LE(toast->width(), c.maxWidth);
        EXPECT_GE(message->property("lineCount").toInt(), c.minLines);
        EXPECT_LE(message->property("lineCount").toInt(), 4);
        EXPECT_EQ(message->property("truncated").toBool(), c.truncated);
        // The action stays on the box.
        auto* action = toast->findChild<QQuickItem*>(QStringLiteral("toastAction"));
        ASSERT_NE(action, nullptr);
        EXPECT_LE(action->mapToScene(QPointF(action->width(), 0)).x(), toast->width());
    }
}

TEST_F(UiControls, AToastFollowsItsWindowIntoFullScreen)
{
    QQuickWindow* w = windowWith("x: 100; y: 100", 400, 300);
    ASSERT_NE(w, nullptr);
    QQuickWindow* toast = toastOn(w, QStringLiteral("Your screenshot is saved."));
    ASSERT_NE(toast, nullptr);
    // Centred below the middle of the window, at 85 % of its height.
    const auto expected = [&](const QRect& g) {
        return QPoint(g.x() + (g.width() - toast->width()) / 2, g.y() + g.height() * 85 / 100);
    };
    ASSERT_TRUE(QMetaObject::invokeMethod(toast, "fShowMessage", Q_ARG(QVariant, {}), Q_ARG(QVariant, {})));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toast, UI_TEST_WAIT_MS));
    EXPECT_LE((toast->position() - expected(w->geometry())).manhattanLength(), 1) << toast->position().x();
    // The window takes the whole screen after the toast showed (full
    // screen's geometry comes late): the toast goes where it belongs there.
    const QRect whole = w->screen()->geometry();
    w->setGeometry(whole);
    EXPECT_TRUE(uiTestWaitFor([&] { return w->geometry() == whole; }));
    EXPECT_TRUE(uiTestWaitFor([&] { return (toast->position() - expected(whole)).manhattanLength() <= 1; }))
        << toast->position().x() << "," << toast->position().y();
    // And back.
    w->setGeometry(100, 100, 400, 300);
    EXPECT_TRUE(uiTestWaitFor([&] {
        return (toast->position() - expected(QRect(100, 100, 400, 300))).manhattanLength() <= 1;
    })) << toast->position().x()
        << "," << toast->position().y();
}

TEST_F(UiControls, TheSideBarsShortcutsWorkWhileTheBarIsHidden)
{
    // Full screen (or the bar toggled off) hides the side bar; its buttons'
    // commands stay offered to their shortcuts.
    QObject* o = make(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Item {
    property alias bar: bar
    property bool pShown: true
    Window {
        id: window
        property var pBackend: QtObject {
            function takeScreenshot() {}
            function onTrimMemoryClicked() {}
            function onInstallApkClicked() {}
            function enableEcoMode() {}
        }
    }
    PlrSideBar { id: bar; visible: pShown; pWindow: window; height: 800; width: 32 }
})");
    ASSERT_NE(o, nullptr);
    auto* bar = o->property("bar").value<QObject*>();
    ASSERT_NE(bar, nullptr);
    for (const bool shown : { true, false }) {
        o->setProperty("pShown", shown);
        for (const char* getter : { "fGetScreenshotBtnEnabled", "fGetTrimMemoryBtnEnabled",
                 "fGetInstallApkBtnEnabled", "fGetEcoModeBtnEnabled" }) {
            QVariant enabled;
            ASSERT_TRUE(QMetaObject::invokeMethod(bar, getter, Q_RETURN_ARG(QVariant, enabled))) << getter;
            EXPECT_TRUE(enabled.toBool()) << getter << (shown ? " shown" : " hidden");
        }
    }
    // A command the player does not offer has no shortcut either.
    QVariant sync;
    ASSERT_TRUE(QMetaObject::invokeMethod(bar, "fGetSyncBtnEnabled", Q_RETURN_ARG(QVariant, sync)));
    EXPECT_FALSE(sync.toBool());
}

TEST_F(UiControls, PressesOnTransparentPixelsFallThrough)
{
    UiTestBackend backend;
    uiSetContextProperty(QStringLiteral("uiBackend"), &backend);
    QQuickWindow* w = windowWith(R"(
    property int pBelow: 0
    property int pOnImage: 0
    MouseArea { anchors.fill: parent; onPressed: pBelow++ }
    UiImageClickable { x: 100; y: 100; width: 100; height: 100; asset: "AppIcon"; onPressed: pOnImage++ }
)");
    ASSERT_NE(w, nullptr);
    // The stand-in backend sees only the right half as visible.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(120, 150));
    EXPECT_EQ(w->property("pBelow").toInt(), 1);
    EXPECT_EQ(w->property("pOnImage").toInt(), 0);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(180, 150));
    EXPECT_EQ(w->property("pBelow").toInt(), 1);
    EXPECT_EQ(w->property("pOnImage").toInt(), 1);
    objects_.clear();
    uiSetContextProperty(QStringLiteral("uiBackend"), nullptr);
}

// Made without their texts, a button reads "Label" and the restart loader
// is titled after the product.
TEST_F(UiControls, ControlsMadeBareShowTheirDefaultTexts)
{
    QQuickWindow* w = windowWith(R"(
    UiButton { objectName: "button" }
)");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(child<QQuickItem>(w, "button")->property("text").toString(), QStringLiteral("Label"));
    QQmlComponent component(engine_, QUrl(QStringLiteral("qrc:/UiLoadingScreen.qml")));
    QObject* o = component.createWithInitialProperties(
        { { QStringLiteral("transientParent"), QVariant::fromValue<QObject*>(w) } }, engine_->rootContext());
    ASSERT_NE(o, nullptr) << component.errorString().toStdString();
    objects_.emplace_back(o);
    auto* loader = qobject_cast<QQuickWindow*>(o);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->title(), QStringLiteral("KestraBox Loading"));
}

// A field in error is framed in the theme's danger colour, a warning in its
// warning colour; asked, its error bubble sits above it.
TEST_F(UiControls, TheErrorBubbleSitsAboveTheFieldWhileAsked)
{
    QQuickWindow* w = windowWith(R"(
    readonly property color pDanger: UiTheme.colors.dangerNormal
    readonly property color pWarning: UiTheme.colors.warning
    UiTextField { objectName: "field"; x: 100; y: 150; width: 200; pErrorTemplateContent: "Letters only" }
)");
    ASSERT_NE(w, nullptr);
    auto* field = child<QQuickItem>(w, "field");
    auto* frame = field->property("background").value<QQuickItem*>();
    ASSERT_NE(frame, nullptr);
    const auto border
        = [&] { return frame->property("border").value<QObject*>()->property("color").value<QColor>(); };
    ASSERT_NE(w->property("pDanger").value<QColor>(), w->property("pWarning").value<QColor>());
    for (const auto& [state, colour] : { std::pair { 2, "pDanger" }, std::pair { 1, "pWarning" } }) {
        field->setProperty("pInputValidationState", state);
        EXPECT_EQ(border(), w->property(colour).value<QColor>()) << state;
    }
    field->setProperty("pInputValidationState", 0);
    EXPECT_NE(border(), w->property("pDanger").value<QColor>());
    field->setProperty("pOpenErrorTemplate", true);
    auto* bubble = qobject_cast<QQuickWindow*>(field->property("pErrorTemplate").value<QObject*>());
    ASSERT_NE(bubble, nullptr);
    ASSERT_TRUE(uiTestWaitFor([&] { return bubble->isExposed(); }));
    const QPointF fieldTop = field->mapToGlobal(QPointF(0, 0));
    const int thickness = bubble->property("shadowThickness").toInt();
    // The box (window less the shadow and the 8-pixel arrow) ends 12 pixels above the field.
    const int boxBottom = bubble->y() + bubble->height() - thickness - 8;
    EXPECT_EQ(boxBottom, static_cast<int>(fieldTop.y()) - 12);
    EXPECT_NEAR(bubble->x() + bubble->width() / 2.0, fieldTop.x() + 100, 1.0);
    QPointer<QQuickWindow> gone(bubble);
    field->setProperty("pOpenErrorTemplate", false);
    EXPECT_TRUE(uiTestWaitFor([&] { return gone.isNull(); }));
}

} // namespace

namespace {

// The Text items of a QML text, each with its own members (nested items
// taken out), and the ids whose text another item's alias hands on.
struct QmlTextItem {
    int line;
    QString own;
};

std::vector<QmlTextItem> qmlTextItems(const QString& src)
{
    std::vector<QmlTextItem> out;
    static const QRegularExpression start(QStringLiteral("(?m)^[ \\t]*Text\\s*\\{"));
    static const QRegularExpression nested(QStringLiteral("\\{[^{}]*\\}"));
    for (auto it = start.globalMatch(src); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        int i = m.capturedEnd();
        for (int depth = 1; depth > 0 && i < src.size(); ++i)
            depth += src[i] == '{' ? 1 : src[i] == '}' ? -1 : 0;
        QString own = src.mid(m.capturedEnd(), i - 1 - m.capturedEnd());
        while (own.contains(nested))
            own.remove(nested);
        out.push_back({ static_cast<int>(src.left(m.capturedStart()).count('\n')) + 1, own });
    }
    return out;
}

} // namespace

// Text from the guest, a peer, a file or the cloud reaches these items
// through bindings; shown as rich text, it could fetch any address and style
// the window. Every Text item whose text is bound to anything but a literal
// (or is handed on by an alias) shows plain text, unless it is a link the
// item itself handles.
TEST_F(UiControls, EveryTextBoundToDataShowsPlainText)
{
    static const QRegularExpression literal(
        QStringLiteral("^(qsTr\\((\"[^\"]*\"|'[^']*')\\)|\"[^\"]*\"|'[^']*')$"));
    static const QRegularExpression alias(QStringLiteral("property alias \\w+\\s*:\\s*(\\w+)\\.text\\b"));
    int bound = 0;
    QStringList rich;
    QDirIterator files(
        QStringLiteral(":/"), { QStringLiteral("*.qml") }, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.startsWith(QLatin1String(":/qt-project.org/")))
            continue; // Qt's own controls
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString src = QString::fromUtf8(file.readAll());
        QStringList aliased;
        for (auto it = alias.globalMatch(src); it.hasNext();)
            aliased << it.next().captured(1);
        for (const QmlTextItem& item : qmlTextItems(src)) {
            QString text;
            QString id;
            for (const QString& part : item.own.split(QRegularExpression(QStringLiteral("[;\\n]")))) {
                const QString p = part.trimmed();
                if (p.startsWith(QLatin1String("text:")))
                    text = p.mid(5).trimmed();
                else if (p.startsWith(QLatin1String("id:")))
                    id = p.mid(3).trimmed();
            }
            const bool isBound = (!text.isEmpty() && !literal.match(text).hasMatch()) || aliased.contains(id);
            if (!isBound || item.own.contains(QLatin1String("onLinkActivated")))
                continue;
            ++bound;
            if (!item.own.contains(QLatin1String("textFormat: Text.PlainText")))
                rich << QStringLiteral("%1:%2").arg(path).arg(item.line);
        }
    }
    EXPECT_GT(bound, 0); // the walk found the bound items
    EXPECT_TRUE(rich.isEmpty()) << rich.join(QLatin1Char('\n')).toStdString();
}
