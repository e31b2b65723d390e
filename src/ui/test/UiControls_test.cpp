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
#include <QFont>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <map>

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

// The arrows step over real numbers within the range, and the text shows
// the value with its decimal places.
TEST_F(UiControls, TheSpinBoxStepsOverRealNumbers)
{
    struct Case {
        const char* box; // the spin box's own properties
        const char* shown; // the text at start
        const char* steps; // u: the up arrow, d: the down arrow
        std::vector<std::pair<const char*, double>> after; // text and realValue after each step
    };
    const Case cases[] = {
        { "decimalPlaces: 1; realFrom: 0.5; realTo: 2.0; realStepSize: 0.1; realValue: 0.5", "0.5", "u",
            { { "0.6", 0.6 } } },
        // 0.57 x 100 is 56.999...: taken to the nearest whole number.
        { "decimalPlaces: 2; realFrom: 0; realTo: 1; realStepSize: 0.05; realValue: 0.57", "0.57", "ud",
            { { "0.62", 0.62 }, { "0.57", 0.57 } } },
        // At the ends the value stays in the range, shown with its decimals.
        { "decimalPlaces: 1; realFrom: 0.5; realTo: 2.0; realStepSize: 0.5; realValue: 1.8", "1.8", "uu",
            { { "2.0", 2.0 }, { "2.0", 2.0 } } },
        { "decimalPlaces: 1; realFrom: 0.5; realTo: 2.0; realStepSize: 0.5; realValue: 0.7", "0.7", "dd",
            { { "0.5", 0.5 }, { "0.5", 0.5 } } },
        { "realTo: 240; realValue: 60", "60", "udd", { { "61", 61 }, { "60", 60 }, { "59", 59 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        QQuickWindow* w
            = windowWith(std::string("UiSpinBox { objectName: \"spin\"; x: 20; y: 20; ") + c.box + " }\n");
        ASSERT_NE(w, nullptr);
        auto* spin = child<QQuickItem>(w, "spin");
        auto* text = spin->property("contentItem").value<QQuickItem*>();
        EXPECT_EQ(spin->implicitWidth(), 60);
        EXPECT_EQ(spin->implicitHeight(), 20);
        EXPECT_EQ(spin->property("font").value<QFont>().family(), QStringLiteral("Segoe UI"));
        EXPECT_EQ(text->property("text").toString(), QString::fromLatin1(c.shown));
        for (const auto& [button, asset] :
            { std::pair { "up", "UpArrow" }, std::pair { "down", "DownArrow" } }) {
            auto* indicator
                = spin->property(button).value<QObject*>()->property("indicator").value<QQuickItem*>();
            ASSERT_EQ(indicator->childItems().size(), 1) << button;
            auto* image = indicator->childItems().front();
            EXPECT_EQ(image->property("source").toUrl().toString(),
                QStringLiteral("qrc:/qrcAssets/%1.svg").arg(asset));
            ASSERT_TRUE(uiTestWaitFor([&] { return image->property("status").toInt() == 1; }))
                << button; // Ready
            EXPECT_EQ(image->property("sourceSize").toSize(), QSize(8, 10)) << button;
        }
        const char* step = c.steps;
        for (const auto& [shown, value] : c.after) {
            // The arrows share the right 20 pixels, the up arrow above.
            QTest::mouseClick(
                w, Qt::LeftButton, Qt::NoModifier, QPoint(20 + 60 - 10, 20 + (*step++ == 'u' ? 5 : 15)));
            EXPECT_EQ(text->property("text").toString(), QString::fromLatin1(shown)) << step - c.steps;
            EXPECT_NEAR(spin->property("realValue").toDouble(), value, 1e-9) << step - c.steps;
        }
        objects_.clear();
    }
}

// Typed text sets the value as it is typed, without the text being
// rewritten under the user's fingers; Enter, the arrows and leaving the box
// show the value again, and text that is no number keeps it.
TEST_F(UiControls, TypingIntoTheSpinBoxSetsItsValue)
{
    QQuickWindow* w = windowWith(R"(
    property int pModified: 0
    UiSpinBox {
        objectName: "spin"; x: 20; y: 20; decimalPlaces: 1; realFrom: 0.5; realTo: 2.0; realStepSize: 0.1
        realValue: 0.5; onValueModified: pModified++
    }
    TextInput { objectName: "other"; x: 20; y: 100; width: 100; height: 20; text: "elsewhere" }
)");
    ASSERT_NE(w, nullptr);
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w, UI_TEST_WAIT_MS));
    auto* spin = child<QQuickItem>(w, "spin");
    auto* text = spin->property("contentItem").value<QQuickItem*>();
    const auto shown = [&] { return text->property("text").toString(); };
    const auto real = [&] { return spin->property("realValue").toDouble(); };
    const auto retype = [&](const char* typed) {
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        for (const char* k = typed; *k; ++k)
            QTest::keyClick(w, *k);
    };

    // A click on the text's left end puts the cursor there.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(24, 30));
    ASSERT_TRUE(text->hasActiveFocus());
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    const std::pair<char, std::pair<const char*, double>> keys[]
        = { { '1', { "1", 1.0 } }, { '.', { "1.", 1.0 } }, { '3', { "1.3", 1.3 } } };
    for (const auto& [key, after] : keys) {
        QTest::keyClick(w, key);
        EXPECT_EQ(shown(), QString::fromLatin1(after.first)) << key;
        EXPECT_NEAR(real(), after.second, 1e-9) << key;
    }
    EXPECT_EQ(w->property("pModified").toInt(), 2); // 1, then 1.3

    // Beyond the range: the value stops at the end, shown so on Enter.
    retype("9");
    EXPECT_EQ(shown(), QStringLiteral("9"));
    EXPECT_NEAR(real(), 2.0, 1e-9);
    retype("7"); // still the end: no change
    EXPECT_EQ(w->property("pModified").toInt(), 3);
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(shown(), QStringLiteral("2.0"));

    // No number: the value stays.
    retype("abc");
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(shown(), QStringLiteral("2.0"));
    EXPECT_NEAR(real(), 2.0, 1e-9);

    // The keys step, and a step rewrites a half-typed text.
    QTest::keyClick(w, Qt::Key_Down);
    EXPECT_EQ(shown(), QStringLiteral("1.9"));
    retype("1.27");
    EXPECT_NEAR(real(), 1.3, 1e-9);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(20 + 60 - 10, 20 + 15));
    EXPECT_EQ(shown(), QStringLiteral("1.2"));

    // Leaving the box shows the value it took.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(24, 30));
    retype("0.74");
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(40, 110));
    ASSERT_FALSE(text->hasActiveFocus());
    EXPECT_EQ(shown(), QStringLiteral("0.7"));
    EXPECT_NEAR(real(), 0.7, 1e-9);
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
    shown.sort();
    EXPECT_EQ(shown, QStringList({ QStringLiteral("A0"), QStringLiteral("C2"), QStringLiteral("E4") }));
    // The three follow one another without a gap, in a list as high as they.
    std::map<int, qreal> tops;
    for (QQuickItem* entry : uiTestItems(w))
        if (entry->inherits("QQuickItemDelegate") && entry->isVisible() && entry->height() > 0)
            tops[entry->property("pIndex").toInt()] = entry->mapToScene(QPointF()).y();
    EXPECT_EQ(tops[2] - tops[0], 30);
    EXPECT_EQ(tops[4] - tops[2], 30);
    auto* popup = combo->property("popup").value<QObject*>();
    EXPECT_EQ(popup->property("background").value<QQuickItem*>()->height(), 3 * 30 + 2);
}

// The list opens under the box, as wide as it and as high as the least of
// its entries, the size's highest list and the window, centred on the
// current entry; a scroll bar shows while the entries do not fit, the keys
// move the highlight (the list follows it) and Enter takes it.
TEST_F(UiControls, TheComboListOpensUnderTheBoxCentredOnItsEntry)
{
    struct Case {
        int entries;
        int current;
        int windowHeight;
        int listHeight; // medium size: entries 30 high, lists at most 260, a 1-pixel frame
        int highlighted; // after the keys from the current entry
    };
    const Case cases[] = {
        { 3, 1, 400, 3 * 30 + 2, 2 }, { 30, 15, 400, 260, 25 }, { 30, 0, 400, 260, 10 },
        { 30, 29, 400, 260, 19 }, { 30, 15, 150, 150, 5 }, // the window is lower still
    };
    const QColor highlight = uiTestThemeValue("comboBoxes.colors.accent.dropDownHighlight").value<QColor>();
    const QColor selection = uiTestThemeValue("comboBoxes.colors.accent.dropDownSelection").value<QColor>();
    ASSERT_NE(highlight, selection);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries, current " + std::to_string(c.current)
            + ", window " + std::to_string(c.windowHeight));
        QQuickWindow* w = windowWith("UiComboBox {\n objectName: \"combo\"; x: 20; y: 20; width: 150\n"
                                     " model: { var a = []; for (var i = 0; i < "
                + std::to_string(c.entries) + "; i++) a.push(\"Entry \" + i); return a }\n currentIndex: "
                + std::to_string(c.current) + "\n}\n",
            300, c.windowHeight);
        ASSERT_NE(w, nullptr);
        w->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w, UI_TEST_WAIT_MS));
        auto* combo = child<QQuickItem>(w, "combo");
        auto* popup = combo->property("popup").value<QObject*>();
        // Opened from the keyboard, the pointer away: an entry under the
        // pointer would take the highlight.
        QTest::mouseMove(w, QPoint(290, 5));
        combo->forceActiveFocus();
        QTest::keyClick(w, Qt::Key_Space);
        ASSERT_TRUE(uiTestWaitFor([&] { return popup->property("opened").toBool(); }));
        auto* frame = popup->property("background").value<QQuickItem*>();
        auto* list = popup->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(list, nullptr);

        const QRectF box = combo->mapRectToScene(QRectF(0, 0, combo->width(), combo->height()));
        const QRectF shown = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
        EXPECT_EQ(shown.left(), box.left());
        EXPECT_EQ(shown.width(), box.width());
        EXPECT_EQ(shown.height(), c.listHeight);
        // Under the box where the window has room for it, else moved up.
        if (box.bottom() + 2 + shown.height() <= c.windowHeight) {
            EXPECT_EQ(shown.top(), box.bottom() + 2);
        } else {
            EXPECT_EQ(shown.bottom(), c.windowHeight);
        }

        // The entries on show, by index: their texts and backgrounds.
        const auto entries = [&] {
            std::map<int, QQuickItem*> out;
            const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
            for (QQuickItem* i : uiTestItems(w))
                if (i->inherits("QQuickItemDelegate") && i->isVisible()) {
                    const QRectF r = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
                    if (view.contains(r.center()))
                        out[i->property("pIndex").toInt()] = i;
                }
            return out;
        };
        const auto background = [](QQuickItem* entry) {
            return entry->property("background").value<QQuickItem*>()->property("color").value<QColor>();
        };
        std::map<int, QQuickItem*> onShow = entries();
        ASSERT_TRUE(onShow.count(c.current));
        EXPECT_EQ(onShow[c.current]->property("text").toString(), QStringLiteral("Entry %1").arg(c.current));
        // Centred on the current entry, as far as the ends allow: the first
        // entry on show is the first whose middle is below the list's top.
        const double view = c.listHeight - 2;
        const double top
            = std::clamp(c.current * 30 + 15 - view / 2, 0.0, std::max(0.0, c.entries * 30 - view));
        EXPECT_EQ(onShow.begin()->first, static_cast<int>(std::ceil((top - 15) / 30)));

        QQuickItem* bar = nullptr;
        for (QQuickItem* i : list->childItems())
            if (i->inherits("QQuickScrollBar"))
                bar = i;
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->isVisible(), c.entries * 30 + 2 > c.listHeight);
        EXPECT_EQ(bar->property("policy").toInt(), 2); // ScrollBar.AlwaysOn

        // The keys move the highlight from the current entry; the list
        // keeps it on show; Enter makes it the current one.
        const int target = c.highlighted;
        for (int i = c.current; i != target; i += target > c.current ? 1 : -1)
            QTest::keyClick(w, target > c.current ? Qt::Key_Down : Qt::Key_Up);
        onShow = entries();
        ASSERT_TRUE(onShow.count(target)) << "the highlighted entry is out of sight";
        EXPECT_EQ(background(onShow[target]), highlight);
        if (onShow.count(c.current)) {
            EXPECT_EQ(background(onShow[c.current]), selection);
        }
        for (const auto& [index, entry] : onShow) {
            if (index != target && index != c.current) {
                EXPECT_EQ(background(entry).alpha(), 0) << index;
            }
        }
        QTest::keyClick(w, Qt::Key_Return);
        EXPECT_TRUE(uiTestWaitFor([&] { return !popup->property("visible").toBool(); }));
        EXPECT_EQ(combo->property("currentIndex").toInt(), target);
        auto* text = combo->property("contentItem").value<QQuickItem*>();
        EXPECT_EQ(text->property("text").toString(), QStringLiteral("Entry %1").arg(target));
        objects_.clear();
    }
}

// An entry shows its role's value, read from an array's element or from a
// model's role, or the entry itself without a role; an image combo box puts
// the asset its image role names (or the entry itself) after the text.
TEST_F(UiControls, ComboEntriesShowTheirRoleOrThemselves)
{
    QQuickWindow* w = windowWith(R"(
    UiComboBox { objectName: "objects"; x: 10; y: 10; width: 120; textRole: "name"
                 model: [{ "name": "Alpha", "icon": "Home" }, { "name": "Beta", "icon": "Settings" }] }
    UiComboBox { objectName: "strings"; x: 140; y: 10; width: 120; model: ["One", "Two"] }
    UiImageComboBox { objectName: "images"; x: 10; y: 150; width: 120; textRole: "name"; pImageName: "icon"
                      model: [{ "name": "Alpha", "icon": "Home" }, { "name": "Beta", "icon": "Settings" }] }
    UiImageComboBox { objectName: "bare"; x: 140; y: 150; width: 120; model: ["Volume", "Keyboard"] }
    UiComboBox { objectName: "oneRole"; x: 270; y: 10; width: 120; textRole: "name"
                 model: ListModel { ListElement { name: "Solo" } ListElement { name: "Duo" } } }
)");
    ASSERT_NE(w, nullptr);
    struct Case {
        const char* combo;
        QStringList texts;
        QStringList images; // empty: no images
    };
    const Case cases[] = {
        { "objects", { "Alpha", "Beta" }, {} }, { "strings", { "One", "Two" }, {} },
        { "images", { "Alpha", "Beta" }, { "qrc:/qrcAssets/Home.svg", "qrc:/qrcAssets/Settings.svg" } },
        { "bare", { "Volume", "Keyboard" }, { "qrc:/qrcAssets/Volume.svg", "qrc:/qrcAssets/Keyboard.svg" } },
        { "oneRole", { "Solo", "Duo" }, {} }, // a model of one role reads it as the entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combo);
        auto* combo = child<QQuickItem>(w, c.combo);
        auto* popup = combo->property("popup").value<QObject*>();
        ASSERT_TRUE(QMetaObject::invokeMethod(popup, "open"));
        ASSERT_TRUE(uiTestWaitFor([&] { return popup->property("opened").toBool(); }));
        auto* list = popup->property("contentItem").value<QQuickItem*>();
        std::map<int, std::pair<QString, QString>> shown; // index: text, image
        for (QQuickItem* entry : uiTestItems(w)) {
            if (!entry->inherits("QQuickItemDelegate") || !list->isAncestorOf(entry))
                continue;
            auto& [text, image] = shown[entry->property("pIndex").toInt()];
            auto* content = entry->property("contentItem").value<QQuickItem*>();
            EXPECT_EQ(content->position(), QPointF(8, 4)); // the entry's padding
            std::vector<QQuickItem*> parts;
            uiTestCollect(content, parts);
            for (QQuickItem* part : parts) {
                if (part->inherits("QQuickText"))
                    text = part->property("text").toString();
                if (part->inherits("QQuickImage"))
                    image = part->property("source").toUrl().toString();
            }
        }
        ASSERT_EQ(shown.size(), static_cast<size_t>(c.texts.size()));
        for (int i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(shown[i].first, c.texts[i]) << i;
            EXPECT_EQ(shown[i].second, c.images.isEmpty() ? QString() : c.images[i]) << i;
        }
        EXPECT_EQ(
            combo->property("contentItem").value<QQuickItem*>()->property("text").toString(), c.texts[0]);
        QMetaObject::invokeMethod(popup, "close");
        ASSERT_TRUE(uiTestWaitFor([&] { return !popup->property("visible").toBool(); }));
    }
}

// The calendar opens on today's month with today chosen, its week starting
// on the locale's first day; days of other months are faded, the hovered
// day is framed and the chosen one filled in the accent colour, and the
// arrows turn the months.
TEST_F(UiControls, TheCalendarShowsTodaysMonthAndTurnsItsPages)
{
    QQuickWindow* w = windowWith(R"(
    readonly property color pAccent: UiTheme.colors.accentNormal
    UiCalendar { objectName: "calendar"; x: 20; y: 20; width: 280; height: 260 }
)",
        400, 400);
    ASSERT_NE(w, nullptr);
    auto* calendar = child<QQuickItem>(w, "calendar");
    QTest::mouseMove(w, QPoint(390, 390)); // no day hovered yet
    const QColor accent = w->property("pAccent").value<QColor>();
    const QDate today = QDate::currentDate();
    EXPECT_EQ(calendar->property("selectedDate").toDate(), today);
    const auto title = [&] { return uiTestItem(w, "calendarTitle", true)->property("text").toString(); };
    const auto titleOf = [](QDate month) {
        return QLocale().standaloneMonthName(month.month()) + QLatin1Char(' ')
            + QString::number(month.year());
    };
    EXPECT_EQ(title(), titleOf(today));

    std::vector<QString> weekDays;
    std::vector<QQuickItem*> labels;
    for (QQuickItem* i : uiTestItems(w))
        if (i->objectName() == QLatin1String("calendarWeekDay") && i->isVisible())
            labels.push_back(i);
    std::sort(labels.begin(), labels.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->mapToScene(QPointF()).x() < b->mapToScene(QPointF()).x();
    });
    for (QQuickItem* l : labels)
        weekDays.push_back(l->property("text").toString());
    EXPECT_EQ(weekDays, (std::vector<QString> { "Mo", "Tu", "We", "Th", "Fr", "Sa", "Su" }));

    // The day cells in reading order.
    const auto days = [&] {
        std::vector<QQuickItem*> out;
        for (QQuickItem* i : uiTestItems(w))
            if (i->objectName() == QLatin1String("calendarDay") && i->isVisible())
                out.push_back(i);
        std::sort(out.begin(), out.end(), [](QQuickItem* a, QQuickItem* b) {
            const QPointF pa = a->mapToScene(QPointF()), pb = b->mapToScene(QPointF());
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        return out;
    };
    const auto part = [](QQuickItem* day, const char* name) {
        for (QQuickItem* i : day->childItems())
            if (i->objectName() == QLatin1String(name))
                return i;
        return static_cast<QQuickItem*>(nullptr);
    };
    const auto dateOf = [](QQuickItem* day) { return day->property("pDate").toDate(); };
    const auto fill
        = [&](QQuickItem* day) { return part(day, "calendarDayMark")->property("color").value<QColor>(); };
    const auto frame = [&](QQuickItem* day) {
        QObject* border = part(day, "calendarDayMark")->property("border").value<QObject*>();
        return border->property("width").toInt() > 0 ? border->property("color").value<QColor>() : QColor();
    };
    const auto cellOf = [&](QDate date) {
        for (QQuickItem* d : days())
            if (dateOf(d) == date)
                return d;
        return static_cast<QQuickItem*>(nullptr);
    };
    const auto centre = [](QQuickItem* day) {
        return day->mapToScene(QPointF(day->width() / 2, day->height() / 2)).toPoint();
    };

    std::vector<QQuickItem*> cells = days();
    ASSERT_EQ(cells.size(), 42U);
    // No frame round it and no grid between the days: the window's own
    // colour along its edges and on the cells' borders.
    {
        const QImage shot = w->grabWindow();
        const qreal ratio = shot.devicePixelRatio();
        std::vector<QPoint> bare;
        for (int i = 4; i < 256; i += 4) {
            bare.insert(bare.end(),
                { QPoint(20, 20 + i), QPoint(299, 20 + i), QPoint(20 + i, 20), QPoint(20 + i, 279) });
        }
        for (QQuickItem* d : cells) {
            const QRectF r = d->mapRectToScene(QRectF(0, 0, d->width(), d->height()));
            bare.emplace_back(static_cast<int>(r.right()) - 1, static_cast<int>(r.center().y()));
            bare.emplace_back(static_cast<int>(r.left()) + 1, static_cast<int>(r.bottom()) - 1);
        }
        QStringList drawn;
        for (const QPoint& p : bare) {
            const QColor c = shot.pixelColor(p * ratio);
            if (c != w->color())
                drawn << QStringLiteral("%1,%2 %3").arg(p.x()).arg(p.y()).arg(c.name());
        }
        EXPECT_TRUE(drawn.isEmpty()) << drawn.mid(0, 5).join(QStringLiteral("; ")).toStdString();
    }
    EXPECT_EQ(dateOf(cells[0]).dayOfWeek(), Qt::Monday);
    for (QQuickItem* d : cells) {
        const QDate date = dateOf(d);
        SCOPED_TRACE(date.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(part(d, "calendarDayText")->property("text").toString(), QString::number(date.day()));
        EXPECT_EQ(part(d, "calendarDayText")->opacity(), date.month() == today.month() ? 1.0 : 0.4);
        EXPECT_EQ(fill(d) == accent, date == today);
        EXPECT_FALSE(frame(d).isValid());
    }

    // Hovered: framed, told through hoveredDate; the chosen day stays filled, unframed.
    const QDate other = today.day() == 10 ? today.addDays(1) : today.addDays(10 - today.day());
    QQuickItem* otherCell = cellOf(other);
    QQuickItem* todayCell = cellOf(today);
    ASSERT_NE(otherCell, nullptr);
    ASSERT_NE(todayCell, nullptr);
    QTest::mouseMove(w, centre(otherCell));
    ASSERT_TRUE(uiTestWaitFor([&] { return calendar->property("hoveredDate").toDate() == other; }));
    EXPECT_EQ(frame(otherCell), accent);
    QTest::mouseMove(w, centre(todayCell));
    ASSERT_TRUE(uiTestWaitFor([&] { return calendar->property("hoveredDate").toDate() == today; }));
    EXPECT_FALSE(frame(todayCell).isValid());
    EXPECT_FALSE(frame(otherCell).isValid());
    EXPECT_EQ(fill(todayCell), accent);

    // The arrows: back a month on the left, on a month on the right.
    const QDate month(today.year(), today.month(), 1);
    auto* previous = uiTestItem(w, "calendarPrevious", true);
    auto* next = uiTestItem(w, "calendarNext", true);
    ASSERT_NE(previous, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_LT(previous->mapToScene(QPointF()).x(), next->mapToScene(QPointF()).x());
    // Each arrow points the way it turns: the tip (the asset's right end)
    // left of its tail on the previous one, right of it on the next.
    const auto pointing = [](QQuickItem* button) {
        auto* image = button->property("contentItem").value<QQuickItem*>();
        return image->mapToScene(QPointF(image->width(), image->height() / 2))
            - image->mapToScene(QPointF(0, image->height() / 2));
    };
    EXPECT_LT(pointing(previous).x(), 0);
    EXPECT_NEAR(pointing(previous).y(), 0, 0.01);
    EXPECT_GT(pointing(next).x(), 0);
    EXPECT_NEAR(pointing(next).y(), 0, 0.01);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, centre(previous));
    EXPECT_EQ(title(), titleOf(month.addMonths(-1)));
    EXPECT_EQ(calendar->property("visibleMonth").toInt(), month.addMonths(-1).month() - 1);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, centre(next));
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, centre(next));
    EXPECT_EQ(title(), titleOf(month.addMonths(1)));
    for (QQuickItem* d : days())
        EXPECT_EQ(part(d, "calendarDayText")->opacity(),
            dateOf(d).month() == month.addMonths(1).month() ? 1.0 : 0.4);

    // A click chooses a day: the fill moves to it.
    const QDate chosen = month.addMonths(1).addDays(4);
    QQuickItem* chosenCell = cellOf(chosen);
    ASSERT_NE(chosenCell, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, centre(chosenCell));
    EXPECT_EQ(calendar->property("selectedDate").toDate(), chosen);
    EXPECT_EQ(fill(chosenCell), accent);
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

// A combo box's frame shows its state (error before hover), and its
// indicator turns to its hover image under the pointer.
TEST_F(UiControls, AComboBoxFramesItsStateAndItsIndicatorFollowsThePointer)
{
    QQuickWindow* w = windowWith(R"(
    readonly property color pNormal: UiTheme.textFields.colors.accent.normal.border
    readonly property color pHover: UiTheme.textFields.colors.accent.hover.border
    readonly property color pError: UiTheme.textFields.colors.accent.error.border
    UiComboBox { objectName: "plain"; x: 20; y: 20; width: 150; model: ["one"] }
    UiComboBox { objectName: "error"; x: 20; y: 100; width: 150; model: ["one"]; pErrorState: true }
)");
    ASSERT_NE(w, nullptr);
    const auto colour = [&](const char* name) { return w->property(name).value<QColor>(); };
    ASSERT_NE(colour("pNormal"), colour("pHover"));
    ASSERT_NE(colour("pNormal"), colour("pError"));
    const auto border = [&](const char* combo) {
        auto* field = child<QQuickItem>(w, combo)->property("contentItem").value<QQuickItem*>();
        auto* frame = field->property("background").value<QQuickItem*>();
        return frame->property("border").value<QObject*>()->property("color").value<QColor>();
    };
    const auto indicator = [&](const char* combo) {
        auto* image = child<QQuickItem>(w, combo)->property("indicator").value<QQuickItem*>();
        return image->property("source").toUrl().fileName();
    };
    struct Case {
        QPoint pointer;
        const char* plainBorder;
        const char* plainIndicator;
        const char* errorBorder;
        const char* errorIndicator;
    };
    const Case cases[] = {
        { QPoint(390, 290), "pNormal", "DropDownArrow.svg", "pError", "DropDownArrow.svg" },
        { QPoint(60, 36), "pHover", "DropDownArrow_hover.svg", "pError", "DropDownArrow.svg" },
        { QPoint(60, 116), "pNormal", "DropDownArrow.svg", "pError", "DropDownArrow_hover.svg" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pointer.x()) + "," + std::to_string(c.pointer.y()));
        QTest::mouseMove(w, c.pointer);
        const auto under = [&](const char* combo) {
            auto* item = child<QQuickItem>(w, combo);
            return item->property("hovered").toBool()
                == item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).contains(c.pointer);
        };
        ASSERT_TRUE(uiTestWaitFor([&] { return under("plain") && under("error"); }));
        EXPECT_EQ(indicator("plain"), QLatin1String(c.plainIndicator));
        EXPECT_EQ(indicator("error"), QLatin1String(c.errorIndicator));
        EXPECT_EQ(border("plain"), colour(c.plainBorder));
        EXPECT_EQ(border("error"), colour(c.errorBorder));
    }
}

// An editable combo box's text field takes typing (a plain one's does not);
// Enter or leaving the field finishes the edit and accepts it once.
TEST_F(UiControls, AnEditedComboTextIsAcceptedOnce)
{
    QQuickWindow* w = windowWith(R"(
    property int pAccepted: 0
    UiComboBox { objectName: "combo"; x: 20; y: 20; width: 150; editable: true; model: ["one", "two"]
                 onAccepted: pAccepted++ }
    UiComboBox { objectName: "plain"; x: 200; y: 20; width: 150; model: ["one", "two"] }
    TextInput { x: 20; y: 200; width: 100; height: 20; text: "elsewhere" }
)");
    ASSERT_NE(w, nullptr);
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w, UI_TEST_WAIT_MS));
    const auto field = [&](const char* name) {
        return child<QQuickItem>(w, name)->property("contentItem").value<QQuickItem*>();
    };
    EXPECT_TRUE(field("plain")->property("readOnly").toBool());
    EXPECT_FALSE(field("combo")->property("readOnly").toBool());
    const auto retype = [&](const std::string& typed) {
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        for (char k : typed)
            QTest::keyClick(w, k);
    };
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(40, 36));
    ASSERT_TRUE(field("combo")->hasActiveFocus());
    retype("three");
    EXPECT_EQ(w->property("pAccepted").toInt(), 0);
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(w->property("pAccepted").toInt(), 1);
    EXPECT_EQ(child<QQuickItem>(w, "combo")->property("editText").toString(), QStringLiteral("three"));
    retype("two");
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(40, 210));
    ASSERT_FALSE(field("combo")->hasActiveFocus());
    EXPECT_EQ(w->property("pAccepted").toInt(), 2);
}
