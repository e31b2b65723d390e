// The message window of a requirement rule that holds: its translated texts
// and buttons on the framework's message dialog, or on the app image
// preference window when its buttons change the Android image or upgrade
// the engine. One such window at a time (GUI thread).
#include "plr/base/PlrDialog.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrStop.h"
#include "plr/eng/PlrAppImagePreference.h"
#include "plr/window/PlrActions.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "gcall/Gcall.h"
#include "grm/Grm.h"
#include "ui/Ui.h"
#include "ui/UiDialogButtonModel.h"
#include "ui/UiQuickWindow.h"
#include "utl/UtlDirs.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QDesktopServices>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

#include <filesystem>
#include <memory>

namespace {

constexpr char kImagePreferenceUrl[] = "qrc:/PlrAppImagePreferenceWindow.qml";

// Bits of the actions that change the image (1) and upgrade the engine (2).
constexpr int kChangeImageBit = 1;
constexpr int kUpgradeEngineBit = 2;

// Set once a window exists and cleared by its closed signal. It has no lock, so both must stay on
// the GUI thread.
bool gWindowOpen = false; // GUI thread

QString tr(const std::string& key)
{
    // The lookup's result is not checked; a key that fills in nothing shows as an empty text.
    std::string text;
    grmGetTranslatedString(key, text);
    return QString::fromStdString(text);
}

// The rule's colour names are matched exactly, including case; any other name, an empty one too,
// gets the accent colour.
QString buttonColor(const std::string& name)
{
    if (name == "White")
        return QStringLiteral("secondary");
    if (name == "Red")
        return QStringLiteral("danger");
    return QStringLiteral("accent");
}

// Collects over all buttons, so one button with both actions and two buttons with one each give
// the same 3. With neither action it is 0, which selects the plain message dialog.
int actionBits(const GrmMessageWindow& window)
{
    int bits = 0;
    for (const GrmButton& b : window.buttons)
        for (const GrmAction& a : b.actions) {
            if (a.actionType == GRM_ACTION_CHANGE_ANDROID_IMAGE)
                bits |= kChangeImageBit;
            else if (a.actionType == GRM_ACTION_UPGRADE_ENGINE)
                bits |= kUpgradeEngineBit;
        }
    return bits;
}

UiDialogWindow* imagePreferenceWindow(
    const QString& title, const QString& subtitle, const QString& description)
{
    QQmlEngine* engine = uiGetQmlEngine();
    if (!engine)
        return nullptr;
    QQmlComponent component(engine, QUrl(QString::fromLatin1(kImagePreferenceUrl)));
    const QVariantMap props {
        { QStringLiteral("title"), title },
        { QStringLiteral("pSubtitle"), subtitle },
        { QStringLiteral("pDescription"), description },
        { QStringLiteral("transientParent"), QVariant::fromValue<QObject*>(plrGlobals().mainWindow) },
        { QStringLiteral("pIsKbxInstalled"), plrKbxInstalled() },
    };
    // The properties are set before the component completes, so its bindings start with the real
    // texts. The caller owns the returned object.
    QObject* object = component.createWithInitialProperties(props, engine->rootContext());
    auto* window = qobject_cast<UiDialogWindow*>(object);
    // The cast is null both when creation failed and when the root is of another type; only the
    // second leaves an object to delete, and deleting null does nothing.
    if (!window) {
        XLOGE(XLOG_MOD_PLR, "plrShowGrmDialog: no window from {}: {}", kImagePreferenceUrl,
            component.errorString().toStdString());
        delete object;
    }
    return window;
}

// What the clicked button's actions leave to the player.
void carryOut(const std::string& package, const GrmActionResult& result)
{
    // The test for an empty argument matters: plrLaunchKbx takes an empty one as "-cloudgames" and
    // would start the app for buttons that never asked for it.
    if (!result.kbxArgument.empty() && !plrLaunchKbx(result.kbxArgument))
        XLOGE(XLOG_MOD_PLR, "plrShowGrmDialog: the cloud-gaming app is not installed");
    for (const std::string& url : result.urls)
        if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url))))
            XLOGE(XLOG_MOD_PLR, "plrShowGrmDialog: cannot open {}", xlogEscape(url));
    if (result.configChanged)
        plrNotifyInstanceConfigChanged();
    // A restart rules out the continued launch, and it comes last so that the links are opened and
    // the configuration change is announced before the player goes down.
    if (result.restart) {
        plrRestartPlayer();
    } else if (result.continueLaunch) {
        // The launch the rule had stopped, with the cached activity (none: the package's default).
        AppcAppInfo app;
        if (appcGetAppInfo(appcGetInstance(), package, app) != 0)
            app.activity.clear();
        gcallLaunchActivityRpc(package, app.activity, "");
    }
}

void showWindow(const std::string& package, const std::shared_ptr<const GrmMessageWindow>& rule)
{
    // A second rule is dropped, not queued; it shows only if it is raised again after this window
    // has closed.
    if (gWindowOpen) {
        XLOGI(XLOG_MOD_PLR, "plrShowGrmDialog: a requirement window is open; rule {} dropped",
            xlogEscape(rule->ruleId));
        return;
    }
    const QString header = tr(rule->headerStringKey);
    const QString message = tr(rule->messageStringKey);
    QString title = header, subtitle = message, description;
    AppcAppInfo app;
    // With a cached app each text moves down one place: the app's label becomes the title, the
    // header the subtitle and the message the description. Otherwise the description stays empty.
    if (appcGetAppInfo(appcGetInstance(), package, app) == 0) {
        title = QString::fromStdString(app.appLabel);
        subtitle = header;
        description = message;
    }
    const std::string image = rule->messageType == "Info" ? "Info"
        : rule->messageType == "Error"                    ? "ErrorLarge"
                                                          : "";
    const int bits = actionBits(*rule);
    UiDialogWindow* dialog = nullptr;
    std::string messageType = rule->messageType;
    if (bits != 0) {
        // Bits 1, 2 and 3 give the three types in this order. The type replaces the rule's own in
        // the close handling, the button actions and the statistics.
        messageType = bits == kChangeImageBit ? "changeAndroidImage"
            : bits == kUpgradeEngineBit       ? "upgradeEngine"
                                              : "upgradeEngineWithChangeAndroidImage";
        dialog = imagePreferenceWindow(title, subtitle, description);
    } else {
        dialog = uiShowMessageDialog(PLR_DIALOG_DESCRIPTIVE, title.toStdString(), subtitle.toStdString(),
            image, description.toStdString(), "", plrGlobals().mainWindow, "");
    }
    if (!dialog)
        return;
    // Set only after the dialog was made; set earlier, a failed creation would block every later
    // rule window, as no closed signal would clear it.
    gWindowOpen = true;
    if (rule->dontShowOption)
        dialog->setCheckBoxText(plrTr("Do not show again"));
    QObject::connect(dialog, &UiQuickWindow::closed, dialog, [] { gWindowOpen = false; });
    QObject::connect(
        dialog, &UiDialogWindow::closeClicked, dialog, [dialog, package, rule, bits, messageType] {
            XLOGI(XLOG_MOD_PLR, "plrShowGrmDialog: rule {} of {} closed", xlogEscape(rule->ruleId),
                xlogEscape(package));
            plrOnAppImagePreferenceCloseClicked(dialog, bits != 0, messageType, package);
        });
    // The list belongs to the dialog and each model to the list, so deleting the dialog frees them
    // all.
    auto* buttons = new UiDialogButtonModelList(dialog);
    for (const GrmButton& b : rule->buttons) {
        auto* model = new UiDialogButtonModel(buttons);
        model->setSize(plrThemeButtons("sizes", QStringLiteral("medium")));
        model->setColor(plrThemeButtons("colors", buttonColor(b.buttonColor)));
        model->setText(tr(b.buttonStringKey));
        // The actions are captured by reference into the rule. The captured shared pointer keeps
        // that rule alive as long as the connection, so it must stay in the list even though the
        // body needs only its id.
        QObject::connect(model, &UiDialogButtonModel::clicked, dialog,
            [dialog, package, rule, messageType, &actions = b.actions] {
                // Closes the window before the actions run, as they may restart the player or
                // launch the app. The object outlives the close, so the chosen option and the
                // check box can still be read.
                dialog->close();
                const std::string option = dialog->property("pSelectedOption").toString().toStdString();
                const bool checked = dialog->property("pCheckBoxState").toBool();
                carryOut(
                    package, grmPerformAction(package, actions, checked, rule->ruleId, option, messageType));
                // Deletion waits for the event loop because this runs inside a signal of a model
                // that the dialog owns.
                dialog->deleteLater();
            });
        buttons->append(model);
    }
    dialog->setButtonsList(buttons);
    dialog->show();
    if (bits != 0)
        cldSendPopupStats(messageType, "impression", package, "", "");
}

} // namespace

// Returns 0 once the request is handed to the GUI thread, which does not promise a window:
// showWindow may still drop the rule or fail to make the dialog. -1 means there was no rule or the
// player is hidden.
int plrShowGrmDialog(const std::string& package, std::shared_ptr<const GrmMessageWindow> window)
{
    if (!window)
        return -1;
    if (plrGlobals().hidden) {
        XLOGW(XLOG_MOD_PLR, "Not showing grm popup since the mainwindow is not visible");
        return -1;
    }
    XLOGI(XLOG_MOD_PLR, "{}: package {} rule {}", __func__, xlogEscape(package), xlogEscape(window->ruleId));
    plrGlobals().firstStart = false; // no start-up popup over it
    // The rule is moved only here, after the log line above has read its id.
    plrRunOnGui(PlrHandover::Auto, [package, rule = std::move(window)] { showWindow(package, rule); });
    return 0;
}
