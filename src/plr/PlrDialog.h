#pragma once
// Message dialogs of the player.
//
// Every dialog is a PlrDialogInfo handed to plrShowDialog, which queues it to
// the GUI thread and returns at once. There a presenter shows it: by default
// a Qt message box; a test (or a run without a user) installs another
// presenter, or sets KBO_TEST_DIALOG_LOG to a file: each dialog is then
// appended to that file as one JSON line and closed at once, as if its close
// button had been pressed.
//
// When the dialog closes the record's closed action runs and, when its quit
// flag is set, the player state becomes "Stopping" and the event loop ends.

#include <QString>

#include <functional>
#include <memory>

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

struct PlrDialogInfo {
    int32_t type = PLR_DIALOG_SIMPLE_NARROW;
    QString title;
    QString text;
    QString image; // image name of the theme
    QString button1; // accent button
    PlrDialogAction button1Action;
    QString button2; // none when empty
    PlrDialogAction button2Action;
    QString button2Color = QStringLiteral("secondary");
    PlrDialogAction closeAction; // the dialog's close button
    QString linkText;
    PlrDialogAction linkAction;
    QString checkBoxText;
    bool checkBoxChecked = false;
    QObject** windowSlot = nullptr; // holds the dialog's window while it is shown
    PlrDialogAction closedAction; // after the window has closed
    bool quitAfter = false; // "Stopping" and quit once closed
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

// Queues the dialog to the GUI thread and returns at once. Without an
// application object (early start-up failures, tools) it is presented on the
// calling thread.
void plrShowDialog(const PlrDialogInfo& info);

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
