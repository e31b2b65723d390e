/*
 * Keeps the settings window's pointer in the process globals and carries the cloud's device
 * profiles to the page that shows them. A request fills the pointer first; the cloud's callback
 * then moves to the GUI thread, waits there on a timer and ends in plrOnDeviceProfileListReply.
 * That function finds the page through the remembered pointer, so a window forgotten in the
 * meantime means a dropped reply.
 */
#include "plr/window/PlrSettingsWindow.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/window/PlrUi.h"

#include "cld/Cld.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"

#include <QQuickWindow>
#include <QTimer>

#include <boost/json.hpp>

#include <atomic>

namespace {

// Read when a reply arrives, so a change also affects requests already under way.
std::atomic<int> gProfileReplyDelayMs { PLR_DEVICE_PROFILE_REPLY_DELAY_MS };

// A JSON object whose "success" is true.
bool succeeded(const std::string& body)
{
    boost::system::error_code ec;
    const boost::json::value reply = xjsonParse(body, ec);
    // A missing "success", or one that is not a JSON boolean (1, or the text "true"), counts as a
    // failure.
    const boost::json::value* member
        = !ec && reply.is_object() ? reply.as_object().if_contains("success") : nullptr;
    return member && member->is_bool() && member->as_bool();
}

} // namespace

void plrRememberSettingsWindow()
{
    PlrGlobals& g = plrGlobals();
    if (g.mainWindow) {
        const auto all = g.mainWindow->findChildren<QObject*>(QLatin1String(kPlrSettingsWindowName));
        if (!all.isEmpty())
            g.settingsWindow = all.last();
    }
    plrSettingsWindow();
}

void plrForgetSettingsWindow() { plrGlobals().settingsWindow = nullptr; }

QObject* plrSettingsWindow()
{
    PlrGlobals& g = plrGlobals();
    if (!g.settingsWindow && g.mainWindow)
        g.settingsWindow = g.mainWindow->findChild<QObject*>(QLatin1String(kPlrSettingsWindowName));
    if (!g.settingsWindow)
        XLOGE(XLOG_MOD_PLR, "settings window object not found!!");
    return g.settingsWindow;
}

void plrRequestDeviceProfiles()
{
    // Called for its side effect: plrFindSettingsItem reads the remembered pointer and does not
    // search for the window itself.
    plrSettingsWindow();
    cldGetDeviceProfileListAsync([](int status, const std::string& body) {
        // The page is looked up and called on the GUI thread, where the
        // settings window may have closed meanwhile.
        plrRunOnGui(PlrHandover::Queued, [status, body] {
            // The timer fires on the thread that starts it, so it starts only after the hand-over.
            QTimer::singleShot(
                gProfileReplyDelayMs.load(), [status, body] { plrOnDeviceProfileListReply(status, body); });
        });
    });
}

void plrOnDeviceProfileListReply(int status, const std::string& body)
{
    QObject* page = plrFindSettingsItem(QLatin1String(kPlrDevicePageName));
    if (!page) {
        XLOGI(XLOG_MOD_PLR, "{}: the device page is not open; the reply is dropped", __func__);
        return;
    }
    if (status == 0 && succeeded(body))
        plrDevicePageSetDeviceProfile(page, QString::fromStdString(body));
    else
        plrDevicePageDeviceProfileReceiveFailed(page);
}

void plrSetDeviceProfileReplyDelayForTest(int milliseconds) { gProfileReplyDelayMs = milliseconds; }
