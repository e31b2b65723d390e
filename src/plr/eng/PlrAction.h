#pragma once
// Click actions of promotions and notifications: what the player does when
// the user clicks one (install or open an app through the Play Store, open
// its page in the in-guest game store, open a URL inside Android or in the
// host's browser, or nothing).
//
// Boot promotions carry them in snake-case keys, notifications in
// camel-case keys; each has its parser. An action is immutable once parsed
// and can be executed again.
//
//   if (auto action = plrNotificationActionParseFromJson(text))
//       action->execute();   // guest calls: waits until the guest takes them
//
// execute runs on the caller's thread; store launches go through
// plrLaunchAppStore (the app image preference first), guest calls wait until
// the guest takes guest calls, so actions of types 0 to 2 wait for Android.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QJsonObject;

enum PlrActionType : int {
    PLR_ACTION_INSTALL_PLAY = 0,
    PLR_ACTION_OPEN_VANTOR = 1,
    PLR_ACTION_OPEN_GUEST_URL = 2,
    PLR_ACTION_USER_BROWSER = 3,
    PLR_ACTION_NONE = 4,
};

// The quest app: launched directly, never through a store.
inline constexpr char PLR_QUEST_PACKAGE[] = "com.kestrabox.quest";
inline constexpr char PLR_QUEST_ACTIVITY[] = "com.kestrabox.quest.QuestActivity";

struct PlrAction {
    virtual ~PlrAction() = default;
    // A copy with the structure's own fields and attemptId; source and
    // queryParams stay empty.
    virtual std::unique_ptr<PlrAction> clone() const = 0;
    virtual void execute() const = 0;
    // Sets "click_generic_action" and the action's value and package members;
    // other members of out stay. attemptId, source and queryParams are not
    // written.
    virtual void writeJson(QJsonObject& out) const = 0;
    virtual PlrActionType typeId() const = 0;

    std::string attemptId; // one install attempt (OpenVantor): a UUID without braces
    std::string source; // "desktop_notification" or "boot_promo"
};

// Not installed: its Play Store page; installed (or the quest app): launched.
struct PlrActionInstallPlay : PlrAction {
    std::unique_ptr<PlrAction> clone() const override;
    void execute() const override;
    void writeJson(QJsonObject& out) const override;
    PlrActionType typeId() const override { return PLR_ACTION_INSTALL_PLAY; }
    std::string packageName;
    std::string queryParams; // the launch's extra text
};

// Not installed: the install statistic, then its page in the game store;
// installed (or the quest app): launched.
struct PlrActionOpenVantor : PlrAction {
    std::unique_ptr<PlrAction> clone() const override;
    void execute() const override;
    void writeJson(QJsonObject& out) const override;
    PlrActionType typeId() const override { return PLR_ACTION_OPEN_VANTOR; }
    std::string packageName;
    std::string queryParams;
};

// The URL opened inside Android.
struct PlrActionOpenGuestUrl : PlrAction {
    std::unique_ptr<PlrAction> clone() const override;
    void execute() const override;
    void writeJson(QJsonObject& out) const override;
    PlrActionType typeId() const override { return PLR_ACTION_OPEN_GUEST_URL; }
    std::string actionValue; // the URL
    std::string packageName;
};

// The URL opened in the host's browser (http and https only).
struct PlrActionUserBrowser : PlrAction {
    std::unique_ptr<PlrAction> clone() const override;
    void execute() const override;
    void writeJson(QJsonObject& out) const override;
    PlrActionType typeId() const override { return PLR_ACTION_USER_BROWSER; }
    std::string actionValue;
    std::string packageName;
};

struct PlrActionNone : PlrAction {
    std::unique_ptr<PlrAction> clone() const override;
    void execute() const override { }
    void writeJson(QJsonObject& out) const override;
    PlrActionType typeId() const override { return PLR_ACTION_NONE; }
};

// Nesting deeper than this is not a notification.
inline constexpr int PLR_NOTIFICATION_MAX_DEPTH = 32;

// The action of one notification's JSON object (camel-case keys,
// "clickGenericAction" defaulting to "InstallPlay"); null, logged, for an
// unknown type, a text that is not a JSON object, or a required member that
// is missing or not a string.
std::unique_ptr<PlrAction> plrNotificationActionParseFromJson(std::string_view json);

// The action of one boot promotion (snake-case keys); null for an unknown
// type or a missing, null or non-string required member (logged with the
// member's type number).
std::unique_ptr<PlrAction> plrPromotionActionParseFromJson(const QJsonObject& promotion);

// A package that is not installed, installed from the game store: the
// "apk_install_start" statistics event (source, label and source extra data
// as given), then the store's page for it with the install's extra data
// ("app_name", "is_auto_install", "is_exit_popup" when set, "attempt_id"),
// opened for storeSource.
struct PlrGameStoreInstall {
    std::string package;
    std::string label;
    std::string source;
    std::string sourceExtraData;
    std::string attemptId;
    std::string storeSource;
    bool autoInstall = false;
    bool exitPopup = false;
};
void plrInstallFromGameStore(const PlrGameStoreInstall& install);

// Hands the address to the host's default browser when it is an http or
// https address (true); anything else is logged and not opened (false).
// Whether a browser took it comes later, on the GUI thread: done(opened);
// without done, a browser that could not be started is told to the user in
// a toast of the main window ("No web browser could open <host>.").
bool plrOpenInHostBrowser(
    const std::string& address, const char* who, std::function<void(bool opened)> done = {});
// The address as plrOpenInHostBrowser hands it to the browser: parsed in
// tolerant mode and percent-encoded whole (no blank, line break or quote
// left); empty when it is no http or https address. What the user is given
// to copy is this form, never the text it came from.
std::string plrHostBrowserAddress(const std::string& address);

// The app survey page of the package in the host's browser: the cloud's
// "/qv_suite/open_app_survey" with the common query, the package, the
// account (Base64), the machine's, the instance's and the installation's
// identities and the app's cached version (empty and 0 for an app not
// cached).
void plrOpenAppSurvey(const std::string& package);
