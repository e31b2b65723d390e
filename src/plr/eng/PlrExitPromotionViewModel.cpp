/*
 * Keeps the list of promoted apps for the exit popup and carries out a click on one. Each list
 * from the cloud sizes the model, then an icon is downloaded per entry; an entry is put into its
 * row only after its icon has been checked and stored. Parsing and downloads touch the model only
 * through steps queued to the GUI thread. A generation number that changes with every clear and
 * resize makes late downloads of a replaced list fall away, and the list is offered as ready when
 * the last download has ended.
 */
#include "plr/eng/PlrExitPromotionViewModel.h"

#include "plr/eng/EngHost.h"
#include "plr/eng/PlrAction.h"
#include "plr/eng/PlrPicture.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "cld/CldStats.h"
#include "gcall/Gcall.h"
#include "utl/UtlDirs.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QUuid>

#include <boost/json.hpp>

#include <algorithm>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// setItem drops an entry whose action is not in this list. perfomClickAction needs a branch for
// each name added here, since a name without one does nothing when clicked.
constexpr const char* kActions[] = { "InstallPlay", "OpenVantor", "UserBrowser", "OpenGuestUrl" };

bool acceptedAction(const QString& action)
{
    return std::any_of(
        std::begin(kActions), std::end(kActions), [&](const char* a) { return action == QLatin1String(a); });
}

std::mutex gModelMutex;
std::shared_ptr<PlrExitPromotionViewModel> gModel;

std::shared_ptr<PlrExitPromotionViewModel> model()
{
    std::lock_guard lock(gModelMutex);
    return gModel;
}

// A step for the model on the GUI thread, in the order the steps were made.
template <typename Fn> void onGui(Fn fn)
{
    // The step holds the model it was made for, so it still runs on that model if another is set
    // meanwhile. With no model set the step is dropped.
    std::shared_ptr<PlrExitPromotionViewModel> m = model();
    if (!m)
        return;
    engHost().runOnGui(true, [m, fn = std::move(fn)] { fn(*m); });
}

QString member(const boost::json::object& o, const char* key)
{
    const boost::json::value* v = o.if_contains(key);
    if (!v || !v->is_string())
        return QString();
    const boost::json::string& text = v->get_string();
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The member as a string, else empty.
std::string textMember(const boost::json::object& o, const char* key)
{
    const boost::json::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The promotion click statistics of a link click.
void sendPromotionClickStats(const PlrExitPromotionInfo& e, const char* action)
{
    cldSendExitPromotionClickStats(e.hashTags.toStdString(), action, e.order.toStdString(),
        e.actionValue.toStdString(), e.typeId.toStdString(), e.iconUrl.toStdString(), e.name.toStdString());
}

void launchInstalled(const AppcAppInfo& app) { gcallLaunchActivityRpc(app.package, app.activity, ""); }

} // namespace

// ---- the model ----------------------------------------------------------------------------------

PlrExitPromotionViewModel::PlrExitPromotionViewModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int PlrExitPromotionViewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : itemCount();
}

// Null for a row out of range and also for a row whose entry has not arrived or was dropped, so
// callers have to test the result.
std::shared_ptr<PlrExitPromotionInfo> PlrExitPromotionViewModel::item(int p) const
{
    return p >= 0 && p < itemCount() ? items_[static_cast<size_t>(p)] : nullptr;
}

QVariant PlrExitPromotionViewModel::data(const QModelIndex& index, int role) const
{
    const std::shared_ptr<PlrExitPromotionInfo> e = index.isValid() ? item(index.row()) : nullptr;
    if (!e)
        return {};
    switch (role) {
    case NameRole:
        return e->name;
    case DescriptionRole:
        return e->description;
    case ImageRole:
        return e->image;
    case ActionRole:
        return e->action;
    default:
        return {};
    }
}

bool PlrExitPromotionViewModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const std::shared_ptr<PlrExitPromotionInfo> e = index.isValid() ? item(index.row()) : nullptr;
    if (e) {
        QString* field = role == NameRole ? &e->name
            : role == DescriptionRole     ? &e->description
            : role == ImageRole           ? &e->image
            : role == ActionRole          ? &e->action
                                          : nullptr;
        if (field)
            *field = value.toString();
    }
    emit dataChanged(index, index, { role });
    return true;
}

QHash<int, QByteArray> PlrExitPromotionViewModel::roleNames() const
{
    return { { NameRole, "name" }, { DescriptionRole, "description" }, { ImageRole, "image" },
        { ActionRole, "action" } };
}

void PlrExitPromotionViewModel::setPTitleString(const QString& title)
{
    title_ = title;
    emit pTitleStringChanged();
}

void PlrExitPromotionViewModel::setPReady(bool v)
{
    // Rows still empty have no entry to show. They go from last to first so that an erase does not
    // shift rows still to visit: A, empty, B, empty loses row 3, then row 1, and leaves A, B.
    for (int p = itemCount() - 1; p >= 0; --p) {
        if (items_[static_cast<size_t>(p)])
            continue;
        // Announced row by row, because Qt expects one announcement to cover a contiguous range.
        beginRemoveRows({}, p, p);
        items_.erase(items_.begin() + p);
        endRemoveRows();
    }
    // A list with no entry left is not ready, whatever was asked.
    ready_ = v && !items_.empty();
    emit pReadyChanged();
}

void PlrExitPromotionViewModel::clear()
{
    // Icon results carry the generation of their list, so raising it here makes results still on
    // their way be ignored.
    ++generation_;
    beginResetModel();
    items_.clear();
    endResetModel();
    ready_ = false;
    emit pReadyChanged();
    downloaded_ = 0;
    title_.clear();
}

void PlrExitPromotionViewModel::resize(int n)
{
    // Raised even when the size stays the same, because the rows now belong to a new list.
    ++generation_;
    n = std::max(n, 0);
    if (n < itemCount()) {
        beginRemoveRows({}, n, itemCount() - 1);
        items_.resize(static_cast<size_t>(n));
        endRemoveRows();
    } else if (n > itemCount()) {
        // The last index is inclusive: growing from 2 rows to 5 announces 2 to 4. The new rows
        // hold null until setItem fills them.
        beginInsertRows({}, itemCount(), n - 1);
        items_.resize(static_cast<size_t>(n));
        endInsertRows();
    }
}

void PlrExitPromotionViewModel::setItem(std::shared_ptr<PlrExitPromotionInfo> entry, int p)
{
    if (!entry || p < 0 || p >= itemCount())
        return;
    // A dropped entry leaves its row as it was, and setPReady later removes the row if it is
    // empty.
    if (!acceptedAction(entry->action)) {
        XLOGW(XLOG_MOD_PLR, "Exit promotion {} dropped: unknown action {}",
            xlogEscape(entry->package.toStdString()), xlogEscape(entry->action.toStdString()));
        return;
    }
    items_[static_cast<size_t>(p)] = std::move(entry);
    emit dataChanged(index(p), index(p));
}

void PlrExitPromotionViewModel::perfomClickAction(int index)
{
    // This copy of the pointer keeps the entry alive if the list is changed while the click is
    // handled.
    const std::shared_ptr<PlrExitPromotionInfo> e = item(index);
    if (!e)
        return;
    const std::string package = e->package.toStdString();
    const std::string action = e->action.toStdString();
    const std::string value = e->actionValue.toStdString();
    XLOGI(XLOG_MOD_PLR, "Exit promotion clicked : appPackage {}, action {}, actionValue {}",
        xlogEscape(package), xlogEscape(action), xlogEscape(value));
    AppcAppInfo app;
    const bool installed = appcGetAppInfo(appcGetInstance(), package, app) == 0;
    if (action == "InstallPlay") {
        if (installed)
            launchInstalled(app);
        else
            engHost().launchAppStore("com.android.vending", package, "", "exit_popup", false);
    } else if (action == "OpenVantor") {
        // One id for the tracking call and for the install it may lead to. The tracking is sent
        // before the installed check, so launching an app that is already there is tracked too.
        const std::string attemptId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        gcallAffiliateTrackingForPackageRpc(package, "VantorApkInstallationExitPopup", attemptId);
        if (installed) {
            launchInstalled(app);
            return;
        }
        PlrGameStoreInstall install;
        install.package = package;
        install.label = e->name.toStdString();
        install.source = "exit_popup";
        install.sourceExtraData = e->order.toStdString();
        install.attemptId = attemptId;
        install.storeSource = "VantorApkInstallationExitPopup";
        install.exitPopup = true;
        plrInstallFromGameStore(install);
    } else if (action == "UserBrowser") {
        // Only web addresses reach the host's browser (logged otherwise).
        plrOpenInHostBrowser(value, "Exit promotion");
        sendPromotionClickStats(*e, "UserBrowser");
    } else if (action == "OpenGuestUrl") {
        gcallLaunchUrlRpc(value);
        sendPromotionClickStats(*e, "OpenGuestUrl");
    }
}

// ---- the list from the cloud --------------------------------------------------------------------

void plrSetExitPromotionViewModel(std::shared_ptr<PlrExitPromotionViewModel> m)
{
    std::lock_guard lock(gModelMutex);
    gModel = std::move(m);
}

std::shared_ptr<PlrExitPromotionViewModel> plrExitPromotionViewModel() { return model(); }

fs::path plrExitPromotionsFolder()
{
    // One folder per instance, so instances do not overwrite each other's icons.
    return utlDataDir() / "Engine" / engHost().instanceName() / "Promotions";
}

void plrGetAppExitPromotions()
{
    // Queued before the request is sent, so the old promotions are gone before the steps of its
    // reply, and stay gone when the request fails.
    onGui([](PlrExitPromotionViewModel& m) { m.clear(); });
    std::map<std::string, AppcAppInfo> apps;
    appcGetAllAppInfo(appcGetInstance(), apps);
    boost::json::array installed;
    for (const auto& [package, info] : apps) {
        boost::json::object one;
        one[package] = info.appLabel;
        installed.push_back(std::move(one));
    }
    cldGetExitPopupAppsAsync(boost::json::serialize(installed), plrOnExitPromotionsReply);
}

void plrOnExitPromotionsReply(int status, const std::string& body)
{
    if (status != 0) {
        XLOGW(XLOG_MOD_PLR, "Exit app promotions: request failed ({})", status);
        return;
    }
    // A body that is no JSON object reads as an empty one.
    boost::json::object reply;
    boost::system::error_code ec;
    if (boost::json::value doc = xjsonParse(body, ec); !ec && doc.is_object())
        reply = std::move(doc.get_object());
    XLOGD(XLOG_MOD_PLR, "Exit app promotions : {}", xjsonPrettyString(reply));
    const boost::json::value* apps = reply.if_contains("exit_popup_apps");
    plrParseExitPromotionsData(textMember(reply, "title_string"),
        apps && apps->is_array() ? apps->get_array() : boost::json::array());
}

void plrParseExitPromotionsData(const std::string& titleText, const boost::json::array& apps)
{
    const QString title = QString::fromStdString(titleText);
    const fs::path folder = plrExitPromotionsFolder();
    std::error_code ec;
    // create_directory makes just the last level, so the parent has to exist already. A failure is
    // only logged and the list is still built.
    if (!fs::exists(folder, ec) && !fs::create_directory(folder, ec))
        XLOGE(XLOG_MOD_PLR, "Cannot create the exit promotions folder {}: {}", folder.string(), ec.message());
    onGui([title](PlrExitPromotionViewModel& m) { m.setPTitleString(title); });

    // Only objects are entries: a list with other elements can still end. A
    // list longer than a set of pictures may be is cut there.
    std::vector<boost::json::object> objects;
    // finish runs once for each object kept here, so n must count these and not the raw elements.
    for (const boost::json::value& v : apps)
        if (v.is_object())
            objects.push_back(v.get_object());
    if (objects.size() > static_cast<size_t>(PLR_PICTURE_SET_MAX_COUNT)) {
        XLOGW(XLOG_MOD_PLR, "Exit promotions: {} apps, only the first {} are offered", objects.size(),
            PLR_PICTURE_SET_MAX_COUNT);
        objects.resize(static_cast<size_t>(PLR_PICTURE_SET_MAX_COUNT));
    }
    // Shared by all icon callbacks of this list, so it limits their sizes together and lives until
    // the last one is gone.
    auto budget = std::make_shared<PlrPictureBudget>();
    const int n = static_cast<int>(objects.size());
    // The list's generation is the one the model gets by this resize.
    auto generation = std::make_shared<unsigned>(0);
    // The number is known only when the resize runs on the GUI thread, so it sits in shared
    // storage. The finish steps are queued after this step and therefore read it filled in.
    onGui([n, generation](PlrExitPromotionViewModel& m) {
        m.resize(n);
        *generation = m.generation();
    });

    // One icon ended: the entry at p kept (or not), then the list may be ready.
    auto finish = [generation, n](std::shared_ptr<PlrExitPromotionInfo> entry, int p) {
        // Has to be queued exactly once per entry, on failure too: the count would otherwise not
        // reach n and the list would stay unready.
        onGui([generation, n, entry = std::move(entry), p](PlrExitPromotionViewModel& m) {
            if (m.generation() != *generation)
                return; // a newer list took its place
            // Failed entries count as well. In a fresh list of 3 with one failed icon the count
            // still reaches 3, and setPReady then removes the one empty row and leaves 2.
            m.incrementDownloadedCount();
            // Stored before the ready test, because setPReady removes rows that are still empty.
            if (entry)
                m.setItem(entry, p);
            if (m.getDownloadedCount() == n && m.itemCount() >= 1)
                m.setPReady(true);
        });
    };

    for (int p = 0; p < n; ++p) {
        const boost::json::object& o = objects[static_cast<size_t>(p)];
        auto entry = std::make_shared<PlrExitPromotionInfo>();
        entry->name = member(o, "app_label");
        entry->description = member(o, "description");
        if (entry->description.isEmpty())
            entry->description = member(o, "app_category");
        entry->action = member(o, "action");
        entry->package = member(o, "app_package");
        entry->actionValue = member(o, "action_value");
        entry->iconUrl = member(o, "app_icon");
        entry->hashTags = member(o, "hash_tags");
        entry->order = member(o, "order");
        entry->typeId = member(o, "type_id");
        const std::string package = entry->package.toStdString();
        // The package becomes part of the icon's file name, so a name that could lead out of the
        // folder is refused before the path is built.
        if (!utlIsPlainFileName(package)) {
            XLOGW(XLOG_MOD_PLR, "Exit promotion dropped: its package is no plain name: {}",
                xlogEscape(package));
            finish(nullptr, p);
            continue;
        }
        const fs::path path = folder / ("ExitPromotion_" + package + ".png");
        // Set before the download; the entry reaches the model only after the icon is stored, so
        // no view gets the address too early.
        entry->image = QStringLiteral("file:///") + QString::fromStdString(path.string());
        cldGetUrlLimitedAsync(entry->iconUrl.toStdString(), PLR_PICTURE_MAX_BYTES,
            [path, entry, p, finish, budget](int status, const std::string& body) {
                std::error_code rmEc;
                if (status != 0) {
                    // Also removes an icon that an earlier run stored under the same name.
                    fs::remove(path, rmEc);
                    finish(nullptr, p);
                    return;
                }
                std::string why;
                // The second test runs only when the first passes, so a picture that fails the
                // check uses up none of the budget. The message below takes an empty why as the
                // budget's refusal.
                if (!plrPictureCheck(body, nullptr, &why)
                    || !budget->take(static_cast<int64_t>(body.size()))) {
                    XLOGW(XLOG_MOD_PLR, "Exit promotion {} dropped: its icon is not shown: {}",
                        xlogEscape(entry->package.toStdString()),
                        why.empty() ? "the list's icons are too large together" : why);
                    fs::remove(path, rmEc);
                    finish(nullptr, p);
                    return;
                }
                if (!plrStoreDownload(path, body, "exit promotion image")) {
                    fs::remove(path, rmEc);
                    finish(nullptr, p);
                    return;
                }
                finish(entry, p);
            });
    }
}
