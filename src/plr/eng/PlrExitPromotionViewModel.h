#pragma once
// The exit promotions: a short list of promoted apps that the close prompt
// offers in place of its plain question ("PlrExitPromotionsWindow.qml").
//
//   auto model = std::make_shared<PlrExitPromotionViewModel>();
//   plrSetExitPromotionViewModel(model);          // plrUiInit, GUI thread
//   plrParseExitPromotionsData(title, apps);      // boot-time data (cloud worker)
//   plrGetAppExitPromotions();                    // after a locale change
//
// Each entry's icon is downloaded into the instance's "Promotions" folder as
// "ExitPromotion_<package>.png" before the list may be shown; the list is
// ready (pReady) once every download of the list has ended and at least one
// entry kept its icon. Only the GUI thread changes the model: the cloud
// worker's handlers queue their steps there, in order, and a step of an
// earlier list is dropped once a newer list started.

#include <QAbstractListModel>
#include <QString>

#include <boost/json/fwd.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// One promoted app.
struct PlrExitPromotionInfo {
    QString name; // "app_label"
    QString description; // "description" when not empty, else "app_category"
    QString image; // "file:///" + the icon file's path
    QString action; // "InstallPlay", "OpenVantor", "UserBrowser", "OpenGuestUrl"
    QString package; // "app_package"
    QString actionValue; // "action_value"
    QString iconUrl; // "app_icon"
    QString hashTags; // "hash_tags"
    QString order; // "order" (statistics only)
    QString typeId; // "type_id"
};

class PlrExitPromotionViewModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString pTitleString READ titleString WRITE setPTitleString NOTIFY pTitleStringChanged)
    Q_PROPERTY(bool pReady READ ready WRITE setPReady NOTIFY pReadyChanged)

public:
    enum Role { NameRole = 0, DescriptionRole = 1, ImageRole = 2, ActionRole = 3 };

    explicit PlrExitPromotionViewModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    QString titleString() const { return title_; }
    // Stores the title and announces it, also when unchanged.
    void setPTitleString(const QString& title);
    bool ready() const { return ready_; }
    // Drops the empty positions first; ready only with an entry left.
    void setPReady(bool v);

    // Empties the list, not ready, count 0, untitled (without a signal).
    void clear();
    // Positions beyond n go; missing ones come empty.
    void resize(int n);
    // Stores the entry at p when its action is one of the four.
    void setItem(std::shared_ptr<PlrExitPromotionInfo> entry, int p);
    void incrementDownloadedCount() { ++downloaded_; }
    int getDownloadedCount() const { return downloaded_; }
    // The number of positions, empty ones included.
    int itemCount() const { return static_cast<int>(items_.size()); }
    // The entry at p (null for an empty or missing position).
    std::shared_ptr<PlrExitPromotionInfo> item(int p) const;

    // The list a queued step belongs to: clear and resize start a new one.
    unsigned generation() const { return generation_; }

public slots:
    // A click on a row: its action, then its statistics.
    void perfomClickAction(int index);

signals:
    void pTitleStringChanged();
    void pReadyChanged();

private:
    std::vector<std::shared_ptr<PlrExitPromotionInfo>> items_;
    QString title_;
    bool ready_ = false;
    int downloaded_ = 0;
    unsigned generation_ = 0;
};

// The model the functions below fill (held by the player's globals; null
// takes it away). GUI thread.
void plrSetExitPromotionViewModel(std::shared_ptr<PlrExitPromotionViewModel> model);
std::shared_ptr<PlrExitPromotionViewModel> plrExitPromotionViewModel();
// The promotions folder ("Engine/<instance>/Promotions" of the data
// directory) for the icons.
std::filesystem::path plrExitPromotionsFolder();

// Empties the model and asks the cloud for a list for the installed apps.
void plrGetAppExitPromotions();
// A new list: the title, then the entries of apps (the elements that are
// objects), each once its icon is on disk. Any thread.
void plrParseExitPromotionsData(const std::string& title, const boost::json::array& apps);
// The reply of plrGetAppExitPromotions (the cloud worker).
void plrOnExitPromotionsReply(int status, const std::string& body);
