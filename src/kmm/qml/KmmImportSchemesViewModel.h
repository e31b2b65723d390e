#pragma once
// The rows of the scheme-import window: one per scheme of the file under
// import, in file order, with the name it is shown under ("displayName": the
// user's edit of a built-in scheme gets " (Edited)"), whether that name is
// taken in the editor's working copy ("isRenameRequired") and the proposed
// new name ("updatedName"). Roles are numbered 0 to 5 themselves. Every
// model object views the one list of the process: the import check loads it
// for a new object, which it then publishes as "kmmImportSchemesModel". GUI
// thread.
//
//   auto* model = new KmmImportSchemesViewModel(uiGetQmlEngine());
//   model->loadSchemes(imported, working);
//   uiSetContextProperty("kmmImportSchemesModel", model);

#include <QAbstractListModel>
#include <QString>
#include <QVariantMap>

#include <string>
#include <vector>

struct KmmCfg;
struct KmmScheme;

struct KmmImportSchemeEntry {
    QString name; // the scheme's "Name" in the file
    QString displayName;
    QString updatedName; // "" when no rename is required
    bool isRenameRequired = false;
    bool isBuiltIn = false;
    bool isUpdatedNameValid = true;
};

class KmmImportSchemesViewModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role : int {
        NameRole = 0,
        DisplayNameRole = 1,
        UpdatedNameRole = 2,
        IsRenameRequiredRole = 3,
        IsBuiltInRole = 4,
        IsUpdatedNameValidRole = 5,
    };

    explicit KmmImportSchemesViewModel(QObject* parent);

    int rowCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Roles 0 to 2 take the value's text, 3 to 5 its truth; any other role
    // changes nothing. dataChanged is emitted and true returned either way
    // (false for a row outside the list, which changes nothing).
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    // Each role name with its value; all undefined for a row outside the list.
    Q_INVOKABLE QVariantMap get(int row) const;

    // A copy of a row; a default entry for a row outside the list.
    static KmmImportSchemeEntry entryAt(int row);
    // Rebuilds the shared list from the imported file and the editor's
    // working copy; emits no model signals.
    static void loadSchemes(const KmmCfg& imported, const KmmCfg& working);
};

// The names a list of schemes is shown under, in order: a name that an
// earlier one is already shown under gets " (Edited)" on the user scheme of
// the two: on the later one when it is a user scheme, else (a built-in one
// after it) on the earlier one, which is then flagged in relabeled.
std::vector<QString> kmmEditedDisplayNames(
    const std::vector<KmmScheme>& schemes, std::vector<bool>* relabeled = nullptr);
