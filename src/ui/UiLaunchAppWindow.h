#pragma once
// The launch-app cover: a small window for an app the user asked the store
// for, with the app's banner, icon, title and category from the cloud's app
// information, and one button that goes on to the store. The look lives in
// "PlrLaunchAppWindow.qml", whose root is this window.
//
// loadWindow(package, instance) asks the cloud; the replies come on the
// cloud worker, which saves the pictures into the instance's cache folder
// (Engine/INSTANCE/Promotions/FleAppCache) under the process-wide liveness
// mutex and hands every property write to the GUI thread. A reply for a
// window that is gone changes nothing and writes no file.

#include "ui/UiQuickWindow.h"

#include <memory>
#include <string>
#include <string_view>

// A name that may become part of a file name or a request: not empty,
// only ASCII letters, digits, "." and "_", and no "..".
bool uiIsPlainName(std::string_view name);

// The cloud's app information as the window takes it: members that are
// missing or no text are "".
struct UiLaunchAppInfo {
    std::string title;
    std::string localisedCategory; // shown; "category" when it is ""
    std::string category;
    std::string bannerUrl;
    std::string iconUrl;
};
// The reply's "app_info" object read into out; false (out untouched) when
// the body is no JSON object holding one.
bool uiParseLaunchAppInfo(const std::string& body, UiLaunchAppInfo& out);

// The built-in banner, shown until the app's own arrives.
inline constexpr char UI_LAUNCH_APP_DEFAULT_COVER[] = "qrcAssets/AppInstallCoverImage.png";

struct UiLaunchAppState;

class UiLaunchAppWindow : public UiQuickWindow {
    Q_OBJECT
    Q_PROPERTY(QString pAppName READ appName WRITE setAppName NOTIFY appNameChanged)
    Q_PROPERTY(QString pAppCategory READ appCategory WRITE setAppCategory NOTIFY appCategoryChanged)
    Q_PROPERTY(QString pCoverImage READ coverImage WRITE setCoverImage NOTIFY coverImageChanged)
    Q_PROPERTY(QString pAppIconImage READ appIconImage WRITE setAppIconImage NOTIFY appIconImageChanged)
    Q_PROPERTY(QString pAppPackage READ appPackage WRITE setAppPackage NOTIFY appPackageChanged)

public:
    explicit UiLaunchAppWindow(QWindow* parent = nullptr);
    ~UiLaunchAppWindow() override;

    QString appName() const { return appName_; }
    QString appCategory() const { return appCategory_; }
    QString coverImage() const { return coverImage_; }
    QString appIconImage() const { return appIconImage_; }
    QString appPackage() const { return appPackage_; }

    // Each stores the value and emits its signal, also when it is unchanged.
    // GUI thread.
    void setAppName(const QString& value);
    void setAppCategory(const QString& value);
    void setCoverImage(const QString& value);
    void setAppIconImage(const QString& value);
    void setAppPackage(const QString& value);

signals:
    void appNameChanged();
    void appCategoryChanged();
    void coverImageChanged();
    void appIconImageChanged();
    void appPackageChanged();
    // The window's install button was pressed (emitted by the QML).
    void installClicked();

public slots:
    // Double quotes are taken out of the package name; a package or an
    // instance that is not a plain name is refused (logged, nothing asked,
    // nothing written). Returns at once; the replies fill the window later.
    void loadWindow(const QString& package, const QString& instance);

private:
    QString appName_;
    QString appCategory_;
    QString coverImage_ = QString::fromLatin1(UI_LAUNCH_APP_DEFAULT_COVER);
    QString appIconImage_;
    QString appPackage_;
    // What the cloud handlers may see of the window, under the liveness mutex.
    std::shared_ptr<UiLaunchAppState> state_;
};
