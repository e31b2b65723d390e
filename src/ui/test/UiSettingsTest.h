#pragma once
// What the settings window's and pages' tests share: the real settings
// backend over a temporary configuration (host memory and CPU count
// injected), a recording stand-in of "plrBackend", the window made from a
// list of elements, and the prompts it opens.

#include "UiTestSupport.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "ui/UiBackend.h"
#include "ui/UiCloud.h"
#include "ui/UiDialogButtonModel.h"
#include "ui/UiQuickWindow.h"
#include "ui/UiSettingElementModel.h"

#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// "plrBackend" as the pages call it: every call is recorded as "name" or
// "name:argument"; the answers are the fields below.
class UiTestPlrRecorder : public QObject {
    Q_OBJECT
    // What the player's main window itself reads and calls.
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(bool pDiskOptimizationOnboarding MEMBER diskOnboarding NOTIFY diskOnboardingChanged)

public:
    QString title = QStringLiteral("KestraBox");
    std::vector<std::string> calls;
    int instancesCount = 1;
    bool vulkanSupported = true;
    int hwAstcSupported = 1;
    bool mobaCursor = false;
    QString vmName = QStringLiteral("Pie64");
    QString rendererName = QStringLiteral("Simulated GPU");
    bool diskOnboarding = false;
    bool rootOffered = true;
    bool touchPoints = false;
    bool pointerLocation = true;
    QString defaultProfile = QStringLiteral("pixel5");
    // What the player's matcher captured last ("" while only modifiers are down).
    QString capturedCombo;
    // The installed apps ({package, label}) the advanced page offers.
    QVariantList installedApps;

    bool called(const std::string& call) const
    {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    Q_INVOKABLE QString getVmName() { return vmName; }
    Q_INVOKABLE void setBackendUiParams(int, int, int, int, int) { }
    Q_INVOKABLE void setWindowMinimizedState(bool) { }
    Q_INVOKABLE void setWindowMaximizedState(bool) { }
    Q_INVOKABLE void setSettingsWindowObject() { calls.push_back("setSettingsWindowObject"); }
    Q_INVOKABLE void clearSettingsWindowObject() { calls.push_back("clearSettingsWindowObject"); }
    Q_INVOKABLE void shortcutsEditingMode(bool on) { record("shortcutsEditingMode", on); }
    Q_INVOKABLE void restartPlayer() { calls.push_back("restartPlayer"); }
    Q_INVOKABLE void instanceConfigChanged() { calls.push_back("instanceConfigChanged"); }
    Q_INVOKABLE void setMaxFps(int fps) { record("setMaxFps", fps); }
    Q_INVOKABLE void enableFpsDisplay(bool on) { record("enableFpsDisplay", on); }
    Q_INVOKABLE void enableHighFps(bool on) { record("enableHighFps", on); }
    Q_INVOKABLE void enableVsync(bool on) { record("enableVsync", on); }
    Q_INVOKABLE int getInstancesCount() { return instancesCount; }
    Q_INVOKABLE void sendFpsSliderSettingStats(const QString& what)
    {
        record("sendFpsSliderSettingStats", what);
    }
    Q_INVOKABLE void setMouseCursor(const QString& style) { record("setMouseCursor", style); }
    Q_INVOKABLE bool isMobaCursorSupported() { return mobaCursor; }
    Q_INVOKABLE void sendInterfaceScalingStat(const QString& old) { record("sendInterfaceScalingStat", old); }
    Q_INVOKABLE void reloadConfInAllInstances(bool currentOnly = false)
    {
        record("reloadConfInAllInstances", currentOnly);
    }
    Q_INVOKABLE bool getIsVulkanSupported() { return vulkanSupported; }
    Q_INVOKABLE int getPgaIsHwAstcSupported() { return hwAstcSupported; }
    Q_INVOKABLE QString getGraphicsRendererName() { return rendererName; }
    Q_INVOKABLE void setPgaAstcConfig(const QString& mode) { record("setPgaAstcConfig", mode); }
    Q_INVOKABLE void logUIAction(const QString& where, const QString& name)
    {
        record("logUIAction", where + " " + name);
    }
    Q_INVOKABLE bool getRootAccessEnabled() { return rootOffered; }
    Q_INVOKABLE void setEnableRootAccess(bool on) { record("setEnableRootAccess", on); }
    Q_INVOKABLE void enableAdbAccess(bool on) { record("enableAdbAccess", on); }
    Q_INVOKABLE void setEnableInputDebugging(bool touch, bool pointer)
    {
        record("setEnableInputDebugging", QStringLiteral("%1 %2").arg(int(touch)).arg(int(pointer)));
    }
    Q_INVOKABLE bool getShowGuestTouchPoints() { return touchPoints; }
    Q_INVOKABLE QVariantList getInstalledApps() { return installedApps; }
    Q_INVOKABLE void clearAppData(const QString& packages) { record("clearAppData", packages); }
    Q_INVOKABLE bool getShowGuestPointerLocation() { return pointerLocation; }
    Q_INVOKABLE QString getShortcutCombo() { return capturedCombo; }
    // The names trimmed and joined by " + ", as the player shows them.
    Q_INVOKABLE QString getDisplayComboFromNameCombo(const QString& nameCombo)
    {
        if (nameCombo.isEmpty())
            return {};
        QStringList shown;
        for (const QString& name : nameCombo.split(QLatin1Char('+')))
            shown << name.trimmed();
        return shown.join(QStringLiteral(" + "));
    }
    Q_INVOKABLE void getDeviceProfileList() { calls.push_back("getDeviceProfileList"); }
    Q_INVOKABLE QString getDefaultDeviceProfile() { return defaultProfile; }
    Q_INVOKABLE void setDeviceProfile(const QString& pcode, const QString& caSelector)
    {
        record("setDeviceProfile", QStringList { pcode, caSelector }.join(QLatin1Char('|')));
    }
    Q_INVOKABLE void setCustomDeviceProfile(
        const QString& manufacturer, const QString& brand, const QString& model, const QString& caSelector)
    {
        record("setCustomDeviceProfile",
            QStringList { manufacturer, brand, model, caSelector }.join(QLatin1Char('|')));
    }
    Q_INVOKABLE void setPlayerLocale(const QString& oldLocale, const QString& newLocale)
    {
        record("setPlayerLocale", oldLocale + QLatin1Char('|') + newLocale);
    }
    Q_INVOKABLE void toggleSignInOnGameLaunchPopup(bool on) { record("toggleSignInOnGameLaunchPopup", on); }
    Q_INVOKABLE void androidSoundWhileTappingToggle(bool on) { record("androidSoundWhileTappingToggle", on); }
    Q_INVOKABLE void discordSettingToggle() { calls.push_back("discordSettingToggle"); }
    Q_INVOKABLE void plrGamepadDetectionToggle(bool on) { record("plrGamepadDetectionToggle", on); }
    Q_INVOKABLE void plrSetNativeGamepadMode(int mode) { record("plrSetNativeGamepadMode", mode); }
    Q_INVOKABLE void updateShortcutList() { calls.push_back("updateShortcutList"); }
    // As the player does: every pending change dropped, the keys' defaults
    // committed.
    Q_INVOKABLE void revertDefaultShortcuts(const QStringList& keys)
    {
        record("revertDefaultShortcuts", static_cast<int>(keys.size()));
        confDiscard();
        for (const QString& key : keys)
            confRestorePropDefault(key.toStdString());
        confCommit();
    }

    // The devices page.
    bool cameraSupported = true;
    Q_INVOKABLE void setDeviceModelIndices() { calls.push_back("setDeviceModelIndices"); }
    Q_INVOKABLE void setSpeakerDevice(int row) { record("setSpeakerDevice", row); }
    Q_INVOKABLE void setMicrophoneDevice(int row) { record("setMicrophoneDevice", row); }
    Q_INVOKABLE void setCameraDevice(int row, const QString& name)
    {
        record("setCameraDevice", QString::number(row) + QLatin1Char(' ') + name);
    }
    Q_INVOKABLE QString getCameraDeviceInfo(int row) { return QStringLiteral("/dev/video%1").arg(row); }
    Q_INVOKABLE bool isCameraSupported(int, const QString&) { return cameraSupported; }
    // The about page.
    Q_INVOKABLE void checkForUpdate() { calls.push_back("checkForUpdate"); }
    // What the player does in the call (it shows "Check your browser").
    std::function<void()> onSignIn;
    Q_INVOKABLE void signinToZinTra()
    {
        calls.push_back("signinToZinTra");
        if (onSignIn)
            onSignIn();
    }
    Q_INVOKABLE void setPinToTop(bool on) { record("setPinToTop", on); }
    Q_INVOKABLE void sendZintraSignInStats(const QString& what) { record("sendZintraSignInStats", what); }
    // What the player does in the call (it may ask to sign in first).
    std::function<void()> onMomentsToggled;
    Q_INVOKABLE void handleMomentsToggled(bool on)
    {
        record("handleMomentsToggled", on);
        if (onMomentsToggled)
            onMomentsToggled();
    }
    Q_INVOKABLE void sendTroubleSigningInBtnStats(const QString& tag)
    {
        record("sendTroubleSigningInBtnStats", tag);
    }
    // The battery warning: whether it is due, the machine's turn given back,
    // and the popup's statistics.
    bool chargerWarningDue = true;
    Q_INVOKABLE bool isChargerWarningRequired()
    {
        calls.push_back("isChargerWarningRequired");
        return chargerWarningDue;
    }
    Q_INVOKABLE void releaseDisplayChargerWarningLock()
    {
        calls.push_back("releaseDisplayChargerWarningLock");
    }
    Q_INVOKABLE void sendPopupStats(const QString& type, const QString& event)
    {
        record("sendPopupStats", type + QLatin1Char(' ') + event);
    }

signals:
    void diskOnboardingChanged();

private:
    void record(const char* name, bool value)
    {
        calls.push_back(std::string(name) + ":" + (value ? "1" : "0"));
    }
    void record(const char* name, int value)
    {
        calls.push_back(std::string(name) + ":" + std::to_string(value));
    }
    void record(const char* name, const QString& value)
    {
        calls.push_back(std::string(name) + ":" + value.toStdString());
    }
};

class UiSettingsTest : public UiTest {
protected:
    // A host of 16 GB and 8 logical CPUs unless a test says otherwise.
    static constexpr int kHostRamMb = 16384;
    static constexpr int kHostCpus = 8;

    void SetUp() override
    {
        UiTest::SetUp();
        confFini();
        uiBackendResetForTest();
        uiSetMachineFactsForTest(kHostRamMb, kHostCpus);
        dir_ = kboTestMakeDir(testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(cldInit("Pie64", false), 0);
        // The player hands the UI the cloud client in the same way.
        uiSetCloudCalls({ cldGetCommonQueryString, cldGetSupportLinksAsync, cldSendSettingStats,
            cldSendCustomResolutionStats, cldGetAppInfoAsync, cldGetUrlAsync });
        cldTestReset();
        backend_ = std::make_unique<UiBackend>(nullptr);
        uiFillImageTraitList(backend_.get());
        writeConf("");
        uiSetContextProperty(QStringLiteral("uiBackend"), backend_.get());
        uiSetContextProperty(QStringLiteral("plrBackend"), &plr_);
    }

    void TearDown() override
    {
        closePrompts();
        objects_.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        uiSetContextProperty(QStringLiteral("uiBackend"), nullptr);
        uiSetContextProperty(QStringLiteral("plrBackend"), nullptr);
        UiTest::TearDown();
        backend_.reset();
        uiBackendResetForTest();
        confFini();
    }

    // A fresh store holding these lines and the instance, which becomes the
    // current one.
    void writeConf(const std::string& lines, const QString& instance = QStringLiteral("Pie64"))
    {
        confFini();
        const std::filesystem::path path = dir_ / "kestrabox.conf";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << "kbo.instance." << instance.toStdString() << ".abi_list=\"x86,x64\"\n"
            << lines;
        ASSERT_EQ(confInit(path.string(), false, false), 0);
        backend_->confSetInstance(instance);
    }

    // The settings window over a SettingElementModelList holding the given
    // QML elements; shown and drawn.
    QQuickWindow* openSettings(const std::string& elements, const std::string& parentWindow = "plr")
    {
        QObject* o = make("import QtQuick 2.15\nimport SettingElementModel 1.0\n"
                          "import SettingElementModelList 1.0\n"
                          "UiSettingsWindow {\n pParentWindow: \""
            + parentWindow + "\"\n pSettingsItems: SettingElementModelList {\n" + elements + "\n }\n}\n");
        auto* w = qobject_cast<QQuickWindow*>(o);
        return w && showAndDraw(w) ? w : nullptr;
    }

    // The player's main window (qrc:/plr.qml), of the given size when one is
    // given; shown and drawn.
    QQuickWindow* openPlayerWindow(QSize size = {})
    {
        QQmlComponent component(engine_, QUrl(QStringLiteral("qrc:/plr.qml")));
        auto* w = qobject_cast<QQuickWindow*>(component.create(engine_->rootContext()));
        EXPECT_NE(w, nullptr) << component.errorString().toStdString();
        if (!w)
            return nullptr;
        objects_.emplace_back(w);
        if (size.isValid())
            w->resize(size);
        return showAndDraw(w) ? w : nullptr;
    }

    static std::vector<UiSettingElementModel*> elementsOf(QObject* window)
    {
        auto* list = qvariant_cast<UiSettingElementModelList*>(window->property("pSettingsItems"));
        return list ? list->settingElements() : std::vector<UiSettingElementModel*> {};
    }

    // The open message dialog of that title, if any.
    static UiDialogWindow* prompt(const QString& title)
    {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (auto* d = qobject_cast<UiDialogWindow*>(w); d && d->isVisible() && d->title() == title)
                return d;
        return nullptr;
    }
    static bool waitForPrompt(const QString& title)
    {
        return uiTestWaitFor([&] { return prompt(title) != nullptr; });
    }
    // Clicks the prompt's button of that text; false when there is none.
    static bool choose(const QString& title, const QString& button)
    {
        UiDialogWindow* d = prompt(title);
        if (!d || !d->buttonsList())
            return false;
        for (UiDialogButtonModel* b : d->buttonsList()->buttons())
            if (b && b->text() == button) {
                emit b->clicked();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return true;
            }
        return false;
    }
    static void closePrompts()
    {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (auto* d = qobject_cast<UiDialogWindow*>(w); d && d->isVisible())
                d->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Calls a QML function of an object and returns its result.
    static QVariant call(QObject* o, const char* function, const QVariantList& args = {})
    {
        QVariant r;
        QGenericArgument a[3];
        for (int i = 0; i < args.size() && i < 3; ++i)
            a[i] = Q_ARG(QVariant, args[i]);
        EXPECT_TRUE(QMetaObject::invokeMethod(o, function, Q_RETURN_ARG(QVariant, r), a[0], a[1], a[2]))
            << function;
        return r;
    }

    std::filesystem::path dir_;
    std::unique_ptr<UiBackend> backend_;
    UiTestPlrRecorder plr_;
};
