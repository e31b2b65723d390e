/*
 * Shows the player's dialogs and runs the actions attached to them. plrShowDialog takes a request
 * on the calling thread and queues it to the GUI thread, where present picks the way to show it:
 * an installed or recording presenter, the framework's QML dialog, or a Qt message box when that
 * cannot be built. Each way ends in closeDown, which runs the closed action and, if asked, moves
 * the player to "Stopping" and quits; the action of the user's choice follows it. A hidden player
 * gets no dialog, just the actions of a closed one.
 */
#include "plr/base/PlrDialog.h"

#include "plr/base/PlrGlobals.h"

#include "conf/Conf.h"
#include "ui/Ui.h"
#include "ui/UiDialogButtonModel.h"
#include "ui/UiQuickWindow.h"
#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <boost/json.hpp>

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// Writes a check box's state to its configuration property and commits.
void writeCheckBox(const PlrDialogInfo& info, bool checked)
{
    if (info.checkBoxConfKey.isEmpty())
        return;
    const std::string key = info.checkBoxConfKey.toStdString();
    // An inverted box stores the opposite of what it shows: ticking "do not show again" for a
    // "show" property, for example, writes false.
    const bool value = info.checkBoxInverted ? !checked : checked;
    if (const int err = confSetBool(key, value); err != 0) {
        XLOGE(XLOG_MOD_PLR, "plrShowDialog: cannot set {}: err {}", key, err);
        // A value that could not be set is not committed.
        return;
    }
    if (const int err = confCommit(); err != 0)
        XLOGE(XLOG_MOD_PLR, "plrShowDialog: cannot commit {}: err {}", key, err);
}

// A Qt message box per dialog, shown without blocking: the dialogs of an
// early start-up failure, before the QML engine exists.
class PlrMessageBoxPresenter : public PlrDialogPresenter {
public:
    void show(const PlrDialogInfo& info, std::function<void(PlrDialogResult)> done) override
    {
        auto* box = new QMessageBox(QMessageBox::NoIcon, info.title, info.description);
        // The box deletes itself once closed; nothing else owns it.
        box->setAttribute(Qt::WA_DeleteOnClose);
        // A button without text is not created and its pointer stays null, which the handler of
        // finished has to allow for.
        QAbstractButton* b1 = info.firstButtonText.isEmpty()
            ? nullptr
            : box->addButton(info.firstButtonText, QMessageBox::AcceptRole);
        QAbstractButton* b2 = info.secondButtonText.isEmpty()
            ? nullptr
            : box->addButton(info.secondButtonText, QMessageBox::RejectRole);
        QAbstractButton* link
            = info.hyperlink.isEmpty() ? nullptr : box->addButton(info.hyperlink, QMessageBox::ActionRole);
        if (!info.checkBoxText.isEmpty()) {
            auto* check = new QCheckBox(info.checkBoxText, box);
            box->setCheckBox(check);
            // The handler takes a copy of info, since it runs long after show has returned. Each
            // toggle is written at once, not when the dialog closes.
            QObject::connect(check, &QCheckBox::toggled, box, [info](bool on) { writeCheckBox(info, on); });
        }
        // Escape and the title bar's close button end the dialog as "closed".
        box->setEscapeButton(static_cast<QAbstractButton*>(nullptr));
        if (info.dialogOut)
            *info.dialogOut = box;
        QObject::connect(box, &QMessageBox::finished, box, [box, b1, b2, link, done] {
            QAbstractButton* clicked = box->clickedButton();
            PlrDialogResult r = PlrDialogResult::Closed;
            // clickedButton is null when the box was closed without a button, and b1 is null when
            // it has no text. Without the first test the two nulls would match and a closed dialog
            // would count as Button1.
            if (clicked && clicked == b1)
                r = PlrDialogResult::Button1;
            else if (clicked && clicked == b2)
                r = PlrDialogResult::Button2;
            else if (clicked && clicked == link)
                r = PlrDialogResult::Link;
            done(r);
        });
        // show returns at once, unlike exec; the result arrives through finished.
        box->show();
    }
};

// Records each dialog as one JSON line and answers it at once.
class PlrRecordingPresenter : public PlrDialogPresenter {
public:
    PlrRecordingPresenter(std::string path, PlrDialogResult answer)
        : path_(std::move(path))
        , answer_(answer)
    {
    }

    void show(const PlrDialogInfo& info, std::function<void(PlrDialogResult)> done) override
    {
        // One compact line, members in the order of their keys.
        const boost::json::object o { { "button1", info.firstButtonText.toStdString() },
            { "button2", info.secondButtonText.toStdString() },
            { "checkBox", info.checkBoxText.toStdString() }, { "image", info.imageSource.toStdString() },
            { "link", info.hyperlink.toStdString() }, { "quitAfter", info.quitOnClose },
            { "text", info.description.toStdString() }, { "title", info.title.toStdString() },
            { "type", info.type } };
        const std::string line = boost::json::serialize(o) + '\n';
        // One write on an appending descriptor: lines of several processes never mix.
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // A record that cannot be written is logged and no more: the dialog still gets its answer
        // below.
        if (fd >= 0) {
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                XLOGE(XLOG_MOD_PLR, "cannot record dialog in {}", path_);
            close(fd);
        } else {
            XLOGE(XLOG_MOD_PLR, "cannot open dialog record {}", path_);
        }
        // Called before show returns, so the dialog's actions have already run when present comes
        // back.
        done(answer_);
    }

private:
    std::string path_;
    PlrDialogResult answer_;
};

// Guards gPresenter, which a test may replace while the GUI thread is asking for it.
std::mutex gPresenterMutex;
std::shared_ptr<PlrDialogPresenter> gPresenter;

// An unset or unknown value means that the dialog was closed.
PlrDialogResult answerFromEnv()
{
    const std::string a = xprocGetEnv(PLR_DIALOG_ANSWER_ENV);
    if (a == "button1")
        return PlrDialogResult::Button1;
    if (a == "button2")
        return PlrDialogResult::Button2;
    if (a == "link")
        return PlrDialogResult::Link;
    return PlrDialogResult::Closed;
}

// The presenter a test installed or the environment asks for; null for the
// framework's dialog.
std::shared_ptr<PlrDialogPresenter> presenter()
{
    std::lock_guard lock(gPresenterMutex);
    // The environment is read until it names a record file; the presenter made then is kept, so
    // later changes to the variables have no effect until plrSetDialogPresenter puts null here.
    if (!gPresenter) {
        const std::string log = xprocGetEnv(PLR_DIALOG_LOG_ENV);
        if (!log.empty())
            gPresenter = std::make_shared<PlrRecordingPresenter>(log, answerFromEnv());
    }
    return gPresenter;
}

// Actions are optional; an empty one is skipped.
void runAction(const PlrDialogAction& action)
{
    if (action)
        action();
}

// The end of every dialog: the closed action, then "Stopping" and the end
// of the event loop when the dialog asks for it.
void closeDown(const PlrDialogAction& onClosed, bool quitOnClose)
{
    runAction(onClosed);
    if (quitOnClose) {
        // The state moves before quit, so code that runs while the event loop ends already sees
        // "Stopping".
        plrSetState(PLR_STATE_STOPPING);
        if (QCoreApplication::instance())
            QCoreApplication::quit();
    }
}

// A presenter's answer: the dialog has closed, so the end runs first, then
// what the user chose.
void finish(const PlrDialogInfo& info, PlrDialogResult result)
{
    // The slot is cleared before any action runs, so no action finds a pointer to the closed
    // dialog.
    if (info.dialogOut)
        *info.dialogOut = nullptr;
    // quit only asks the event loop to end and returns, so the user's choice below still runs.
    // Button1 of a quitting dialog gives: closed action, "Stopping", quit, first button's action.
    closeDown(info.onClosed, info.quitOnClose);
    switch (result) {
    case PlrDialogResult::Button1:
        runAction(info.onFirstButtonClicked);
        break;
    case PlrDialogResult::Button2:
        runAction(info.onSecondButtonClicked);
        break;
    case PlrDialogResult::Link:
        runAction(info.onHyperlinkClicked);
        break;
    case PlrDialogResult::Closed:
        runAction(info.onCloseClicked);
        break;
    }
}

UiDialogButtonModel* addButton(UiDialogButtonModelList* list, const QString& text, const QString& color)
{
    auto* button = new UiDialogButtonModel(list); // the list goes with the dialog
    button->setSize(plrThemeButtons("sizes", QStringLiteral("medium")));
    button->setColor(plrThemeButtons("colors", color));
    button->setText(text);
    list->append(button);
    return button;
}

void present(const PlrDialogInfo& info)
{
    XLOGI(XLOG_MOD_PLR, "{}: {}: {}", "plrShowDialog", info.title.toStdString(),
        info.description.toStdString());
    // The shared pointer keeps the presenter alive during show, even if another one is installed
    // meanwhile.
    if (const auto p = presenter()) {
        p->show(info, [info](PlrDialogResult r) { finish(info, r); });
        return;
    }
    // plrBuildDialog returns null when the framework cannot make the dialog; the message box then
    // takes over, so the request is not lost.
    if (uiGetQmlEngine() && plrBuildDialog(info))
        return;
    // The presenter is a temporary and is gone after this line; the box lives on by itself, and
    // its handlers hold copies of what they need.
    PlrMessageBoxPresenter().show(info, [info](PlrDialogResult r) { finish(info, r); });
}

} // namespace

// Follows the theme's properties one by one: "colors" and "accent" lead from the theme to buttons,
// then colors, then accent.
QObject* plrThemeButtons(const char* set, const QString& name)
{
    QObject* o = uiGetTheme();
    for (const QByteArray& step : { QByteArray("buttons"), QByteArray(set), name.toUtf8() }) {
        if (!o)
            return nullptr;
        // A property that is missing or holds no object gives null, which the test at the top of
        // the loop, or the final return, passes on to the caller.
        o = o->property(step.constData()).value<QObject*>();
    }
    return o;
}

UiDialogWindow* plrBuildDialog(const PlrDialogInfo& info)
{
    UiDialogWindow* dialog = uiShowMessageDialog(info.type, info.title.toStdString(), "",
        info.imageSource.toStdString(), info.description.toStdString(), info.hyperlink.toStdString(),
        plrGlobals().mainWindow, info.checkBoxText.toStdString());
    if (!dialog)
        return nullptr;
    if (info.dialogOut)
        *info.dialogOut = dialog;
    // The end runs as the window closes; a button's action (and the close
    // button's, which the dialog's QML sends after closing) comes after it.
    QObject::connect(dialog, &UiQuickWindow::closed, dialog,
        [dialog, out = info.dialogOut, onClosed = info.onClosed, quit = info.quitOnClose] {
            // The slot may already hold a newer dialog or null; comparing first keeps a late close
            // from wiping the newer one.
            if (out && *out == dialog)
                *out = nullptr;
            closeDown(onClosed, quit);
        });
    QObject::connect(dialog, &UiDialogWindow::closeClicked, dialog, [dialog, action = info.onCloseClicked] {
        runAction(action);
        dialog->deleteLater();
    });
    // The link leaves the dialog open: neither close nor deleteLater is called here.
    QObject::connect(dialog, &UiDialogWindow::hyperlinkClicked, dialog,
        [action = info.onHyperlinkClicked] { runAction(action); });
    QObject::connect(dialog, &UiDialogWindow::checkBoxStateChanged, dialog,
        [dialog, info] { writeCheckBox(info, dialog->checkBoxState()); });

    auto* buttons = new UiDialogButtonModelList(dialog);
    // Makes the handler of a button. close comes first, so the closed handler has run closeDown
    // before the button's own action starts. deleteLater waits for the event loop, because the
    // button sending this signal belongs to the dialog and must outlive its own signal.
    const auto clicked = [dialog](const PlrDialogAction& action) {
        return [dialog, action] {
            dialog->close();
            runAction(action);
            dialog->deleteLater();
        };
    };
    // The first button is made even when its text is empty; the second needs a text.
    QObject::connect(addButton(buttons, info.firstButtonText, QStringLiteral("accent")),
        &UiDialogButtonModel::clicked, dialog, clicked(info.onFirstButtonClicked));
    if (!info.secondButtonText.isEmpty())
        QObject::connect(addButton(buttons, info.secondButtonText, info.secondButtonColor),
            &UiDialogButtonModel::clicked, dialog, clicked(info.onSecondButtonClicked));
    dialog->setButtonsList(buttons);
    dialog->show();
    return dialog;
}

void plrShowDialog(const PlrDialogInfo& info)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A hidden player has no one to ask: the dialog ends as if closed.
    if (plrGlobals().hidden) {
        XLOGI(XLOG_MOD_PLR, "{}: hidden, not shown: {}", "plrShowDialog", info.title.toStdString());
        // Here the close action runs before the closed action and the quit, whereas finish runs it
        // after them.
        auto end = [onCloseClicked = info.onCloseClicked, onClosed = info.onClosed, quit = info.quitOnClose] {
            runAction(onCloseClicked);
            closeDown(onClosed, quit);
        };
        if (app)
            QMetaObject::invokeMethod(app, end, Qt::QueuedConnection);
        else
            end();
        return;
    }
    // Without an application there is no event loop to queue to, so the dialog is presented on the
    // calling thread.
    if (!app) {
        present(info);
        return;
    }
    // Queued even when called on the GUI thread, so the caller goes on before the dialog appears.
    // The copy of info keeps the request valid until then.
    QMetaObject::invokeMethod(
        app, [info] { present(info); }, Qt::QueuedConnection);
}

// Null removes the installed presenter; the next dialog then looks at the environment again.
void plrSetDialogPresenter(std::shared_ptr<PlrDialogPresenter> p)
{
    std::lock_guard lock(gPresenterMutex);
    gPresenter = std::move(p);
}

// Looks the text up in the context "plr"; without a translation the text itself comes back.
QString plrTr(const char* text) { return QCoreApplication::translate("plr", text); }

QString plrTrProduct(const char* text)
{
    // Translated before the name is put in, so the lookup uses the text with "%1" and a
    // translation may place the name elsewhere in the sentence.
    const QString translated = plrTr(text);
    // QString::arg warns about a text with no place for its argument.
    if (!translated.contains(QLatin1String("%1")))
        return translated;
    return translated.arg(plrProductName());
}

QString plrProductName()
{
    // The length is passed along, so the name needs no terminating null.
    return QString::fromUtf8(UTL_PRODUCT_NAME.data(), static_cast<int>(UTL_PRODUCT_NAME.size()));
}
