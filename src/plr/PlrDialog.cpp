/*
 * Carries each dialog from its request to its answer. plrShowDialog queues a copy of the record to
 * the application's thread, where present passes it to the current presenter, or ends it at once
 * when the player is hidden. A presenter, either a message box or a recorder that writes the
 * dialog down, reports one result through its callback. That callback is finish, which runs the
 * matching action, clears the window slot, runs the closed action and, if asked, stops the player.
 * The presenter is created on first use, under a mutex.
 */
#include "plr/PlrDialog.h"

#include "plr/PlrGlobals.h"

#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// A Qt message box per dialog, shown without blocking.
class PlrMessageBoxPresenter : public PlrDialogPresenter {
public:
    void show(const PlrDialogInfo& info, std::function<void(PlrDialogResult)> done) override
    {
        auto* box = new QMessageBox(QMessageBox::NoIcon, info.title, info.text);
        // The box has no parent and show does not wait, so the box has to delete itself once
        // closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        // An empty label adds no button and leaves a null pointer, which the result check below
        // has to allow for.
        QAbstractButton* b1
            = info.button1.isEmpty() ? nullptr : box->addButton(info.button1, QMessageBox::AcceptRole);
        QAbstractButton* b2
            = info.button2.isEmpty() ? nullptr : box->addButton(info.button2, QMessageBox::RejectRole);
        QAbstractButton* link
            = info.linkText.isEmpty() ? nullptr : box->addButton(info.linkText, QMessageBox::ActionRole);
        if (!info.checkBoxText.isEmpty()) {
            auto* check = new QCheckBox(info.checkBoxText, box);
            check->setChecked(info.checkBoxChecked);
            box->setCheckBox(check);
        }
        // Escape and the title bar's close button end the dialog as "closed".
        box->setEscapeButton(static_cast<QAbstractButton*>(nullptr));
        if (info.windowSlot)
            *info.windowSlot = box;
        QObject::connect(box, &QMessageBox::finished, box, [box, b1, b2, link, done] {
            QAbstractButton* clicked = box->clickedButton();
            // Closed stands when no button was clicked. The null tests matter: a missing button is
            // null as well, so without them a dialog with no first button, closed without a click,
            // would match b1 and report Button1.
            PlrDialogResult r = PlrDialogResult::Closed;
            if (clicked && clicked == b1)
                r = PlrDialogResult::Button1;
            else if (clicked && clicked == b2)
                r = PlrDialogResult::Button2;
            else if (clicked && clicked == link)
                r = PlrDialogResult::Link;
            done(r);
        });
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
        QJsonObject o;
        o.insert(QStringLiteral("type"), info.type);
        o.insert(QStringLiteral("title"), info.title);
        o.insert(QStringLiteral("text"), info.text);
        o.insert(QStringLiteral("image"), info.image);
        o.insert(QStringLiteral("button1"), info.button1);
        o.insert(QStringLiteral("button2"), info.button2);
        o.insert(QStringLiteral("link"), info.linkText);
        o.insert(QStringLiteral("checkBox"), info.checkBoxText);
        o.insert(QStringLiteral("quitAfter"), info.quitAfter);
        // The compact form has no line breaks, and a break inside a text is written as an escape,
        // so one dialog stays one line.
        QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact);
        line += '\n';
        // One write on an appending descriptor: lines of several processes never mix.
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // A failed open or a short write is only logged; the dialog is answered all the same, so
        // its actions still run.
        if (fd >= 0) {
            if (write(fd, line.constData(), static_cast<size_t>(line.size())) != line.size())
                XLOGE(XLOG_MOD_PLR, "cannot record dialog in {}", path_);
            close(fd);
        } else {
            XLOGE(XLOG_MOD_PLR, "cannot open dialog record {}", path_);
        }
        // Runs the dialog's actions before show returns, unlike the message box, which answers
        // later.
        done(answer_);
    }

private:
    std::string path_;
    PlrDialogResult answer_;
};

std::mutex gPresenterMutex;
std::shared_ptr<PlrDialogPresenter> gPresenter;

// The match is exact: "button2" gives Button2, while "Button2", "close" or any other text gives
// Closed.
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

// Returns a shared copy and drops the lock before the caller shows anything. A presenter replaced
// meanwhile lives until that call ends, and an action that opens another dialog from inside show
// can take the mutex again.
std::shared_ptr<PlrDialogPresenter> presenter()
{
    std::lock_guard lock(gPresenterMutex);
    if (!gPresenter) {
        const std::string log = xprocGetEnv(PLR_DIALOG_LOG_ENV);
        if (!log.empty())
            gPresenter = std::make_shared<PlrRecordingPresenter>(log, answerFromEnv());
        else
            gPresenter = std::make_shared<PlrMessageBoxPresenter>();
    }
    return gPresenter;
}

void runAction(const PlrDialogAction& action)
{
    if (action)
        action();
}

// Ends a dialog, whichever way it was presented. The order is fixed: the result's action, the
// slot, the closed action, then the quit.
void finish(const PlrDialogInfo& info, PlrDialogResult result)
{
    switch (result) {
    case PlrDialogResult::Button1:
        runAction(info.button1Action);
        break;
    case PlrDialogResult::Button2:
        runAction(info.button2Action);
        break;
    case PlrDialogResult::Link:
        runAction(info.linkAction);
        break;
    case PlrDialogResult::Closed:
        runAction(info.closeAction);
        break;
    }
    // Cleared after the result's action, which may still need the window, and before the closed
    // action, which finds null. The slot's variable has to outlive the dialog, since only its
    // address is copied.
    if (info.windowSlot)
        *info.windowSlot = nullptr;
    runAction(info.closedAction);
    if (info.quitAfter) {
        // Stopping is set before the event loop is told to end, and plrSetState refuses to leave
        // that state afterwards.
        plrSetState(PLR_STATE_STOPPING);
        if (QCoreApplication::instance())
            QCoreApplication::quit();
    }
}

void present(const PlrDialogInfo& info)
{
    XLOGI(XLOG_MOD_PLR, "{}: {}: {}", "plrShowDialog", info.title.toStdString(), info.text.toStdString());
    // A hidden player has no one to ask: the dialog ends as if closed.
    if (plrGlobals().hidden) {
        finish(info, PlrDialogResult::Closed);
        return;
    }
    // The callback holds its own copy of the record because a message box answers long after
    // present has returned.
    presenter()->show(info, [info](PlrDialogResult r) { finish(info, r); });
}

} // namespace

void plrShowDialog(const PlrDialogInfo& info)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        present(info);
        return;
    }
    // Queued even when the caller is already on the application's thread, so the dialog appears
    // only after control returns to the event loop.
    QMetaObject::invokeMethod(
        app, [info] { present(info); }, Qt::QueuedConnection);
}

void plrSetDialogPresenter(std::shared_ptr<PlrDialogPresenter> p)
{
    std::lock_guard lock(gPresenterMutex);
    // Dialogs already showing keep their old presenter's callback; the next one uses the new
    // presenter, or the default choice after null.
    gPresenter = std::move(p);
}

QString plrTr(const char* text) { return QCoreApplication::translate("plr", text); }

QString plrTrProduct(const char* text)
{
    const QString translated = plrTr(text);
    // QString::arg warns about a text with no place for its argument.
    if (!translated.contains(QLatin1String("%1")))
        return translated;
    return translated.arg(plrProductName());
}

QString plrProductName()
{
    return QString::fromUtf8(UTL_PRODUCT_NAME.data(), static_cast<int>(UTL_PRODUCT_NAME.size()));
}
