#pragma once
// Message dialogs of the player.
//
// Every dialog is a PlrDialogInfo handed to plrShowDialog, which queues it to
// the GUI thread and returns at once. There it is built on the UI
// framework's message dialog ("qrc:/UiMessageDialog.qml") with the theme's
// button sizes and colours, over the main window; before the QML engine
// exists (early start-up failures) a Qt message box shows it. A test (or a
// run without a user) installs a presenter of its own, or sets
// KBO_TEST_DIALOG_LOG to a file: each dialog is then appended to that file
// as one JSON line and answered at once.
//
// A button closes the dialog. As the dialog closes (by a button, its close
// button or otherwise) the record's closed action runs and, when its quit
// flag is set, the player state becomes "Stopping" and the event loop is
// told to end; then the clicked button's (or the close button's) action
// runs. While the main window is hidden no dialog is shown: the close
// button's action, then the closed action, then the quit run as if the
// user had closed it.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QObject;

// Dialog types of the UI framework's dialog window.
enum PlrDialogType : int32_t {
    PLR_DIALOG_SIMPLE_NARROW = 0,
    PLR_DIALOG_SIMPLE = 1,
    PLR_DIALOG_DESCRIPTIVE_NARROW = 2,
    PLR_DIALOG_DESCRIPTIVE = 3,
    PLR_DIALOG_TALL = 4,
};

using PlrDialogAction = std::function<void()>;

// A message dialog; an empty action is skipped.
struct PlrDialogInfo {
    int32_t type = PLR_DIALOG_SIMPLE_NARROW;
    QString title;
    QString description;
    QString imageSource; // image name of the theme; none when empty
    QString firstButtonText; // always shown, in the theme's accent colour
    PlrDialogAction onFirstButtonClicked;
    QString secondButtonText; // no second button when empty
    PlrDialogAction onSecondButtonClicked;
    QString secondButtonColor = QStringLiteral("secondary"); // a member of the theme's buttons.colors
    PlrDialogAction onCloseClicked; // the dialog's close button
    QString hyperlink; // link text; none when empty
    PlrDialogAction onHyperlinkClicked; // the dialog stays open
    QString checkBoxText; // none when empty
    // The global bool property the check box writes (and commits) whenever it
    // changes, negated when checkBoxInverted is set.
    QString checkBoxConfKey;
    bool checkBoxInverted = false;
    QObject** dialogOut = nullptr; // holds the dialog's window while it is shown
    PlrDialogAction onClosed; // after the window has closed
    bool quitOnClose = false; // "Stopping" and quit once closed
};

// What the user did with a dialog.
enum class PlrDialogResult { Button1, Button2, Link, Closed };

// Shows dialogs on the GUI thread. show() must not block: it calls done once
// with what the user chose, now or later.
class PlrDialogPresenter {
public:
    virtual ~PlrDialogPresenter() = default;
    virtual void show(const PlrDialogInfo& info, std::function<void(PlrDialogResult)> done) = 0;
};

// Queues the dialog to the GUI thread and returns at once, also on the GUI
// thread. Without an application object (early start-up failures, tools)
// it is presented on the calling thread.
void plrShowDialog(const PlrDialogInfo& info);

// Builds and shows the framework's message dialog for info over the main
// window (GUI thread, QML engine made): the window, or null when the dialog
// component yields none (logged). plrShowDialog's default presenter.
class UiDialogWindow;
UiDialogWindow* plrBuildDialog(const PlrDialogInfo& info);
// A member of the theme's button sets: buttons.<set>.<name> ("sizes",
// "medium"; "colors", "accent"); null when the theme has none.
QObject* plrThemeButtons(const char* set, const QString& name);

// ---- Requirement-rule windows (PlrDialogGrm) -----------------------------------

struct GrmMessageWindow;

// Shows a requirement rule's message window over the main window: 0 when
// handed to the GUI thread, -1 (logged) while the main window is hidden.
// One such window at a time: a request while one is open is dropped. The
// window's texts are translated; a rule whose buttons change the Android
// image or upgrade the engine opens "qrc:/PlrAppImagePreferenceWindow.qml"
// and reports its impression. A click runs the button's actions
// (grmPerformAction). Any thread; the pointer keeps the window (and the rule
// data it belongs to) alive while the window is shown.
int plrShowGrmDialog(const std::string& package, std::shared_ptr<const GrmMessageWindow> window);

// ---- The charger warning (PlrDialogCharger) ------------------------------------

// When the main window is shown and active, no macro runs and the player is
// Ready: on the GUI thread, when the computer runs on battery and no other
// player of the machine shows the warning (the named mutex
// "plrDisplayChargerWarning", held until the warning closes), the warning
// dialog, unless the user turned it off ("kbo.show_charger_warning"). Any
// thread; never waits.
void plrCheckChargerWarning();

// The machine's power state in the four fields of the system's power status
// (SYSTEM_POWER_STATUS), as the kernel's power supplies tell it:
// - acLineStatus: 1 on mains power, 0 on battery, 255 unknown (no supply says);
// - batteryFlag: 1 high (capacity over 66 %), 2 low (under 33 %), 4 critical
//   (under 5 %, with low), 8 charging, added up; 0 between low and high and
//   not charging; 128 no battery; 255 unknown (a battery without a capacity);
// - batteryLifePercent: the first battery's capacity, 0 to 100, 255 unknown;
// - systemStatusFlag: 1 while the platform saves power ("low-power" platform
//   profile, the battery saver), else 0.
struct PlrPowerStatus {
    int acLineStatus = 255;
    int batteryFlag = 255;
    int batteryLifePercent = 255;
    int systemStatusFlag = 0;
};
PlrPowerStatus plrPowerStatus();
// The AC line state alone (plrPowerStatus().acLineStatus).
int plrAcLineStatus();
// Tests: the folder of the power supplies (default /sys/class/power_supply)
// and the platform profile's file (default /sys/firmware/acpi/platform_profile).
void plrSetPowerSupplyDirForTest(const std::string& dir);
void plrSetPlatformProfileForTest(const std::string& path);

// Whether the warning is due at nowMs (the boot clock) after the time stored
// in "kbo.charger_warning_last_display_time": when nothing is stored, the
// text is not a whole number, the time is after now (the machine restarted
// since) or more than a day before.
bool plrChargerWarningDue(const std::string& stored, int64_t nowMs);
// The warning's turn, at most once a day over all instances: false when the
// user turned it off ("kbo.show_charger_warning") or it is not due; else
// true, and now is stored as the time it showed. Reads the store again
// first (another instance may have shown it since this one read it).
bool plrTakeChargerWarningTurn();
// Tests: the boot clock in milliseconds (sleep included); empty restores it.
void plrSetBootClockForTest(std::function<int64_t()> clock);

// Replaces the presenter (null restores the default choice). Tests.
void plrSetDialogPresenter(std::shared_ptr<PlrDialogPresenter> presenter);

// A dialog text of the shell through the translation lookup.
QString plrTr(const char* text);
// The same with "%1" replaced by the product name; a text without "%1"
// (a title such as "Error") is returned as translated.
QString plrTrProduct(const char* text);
// The product name, "KestraBox".
QString plrProductName();

// Test control: KBO_TEST_DIALOG_LOG names the file that records dialogs;
// KBO_TEST_DIALOG_ANSWER ("button1", "button2", "link" or "close", the
// default) says how each recorded dialog is answered.
inline constexpr char PLR_DIALOG_LOG_ENV[] = "KBO_TEST_DIALOG_LOG";
inline constexpr char PLR_DIALOG_ANSWER_ENV[] = "KBO_TEST_DIALOG_ANSWER";
