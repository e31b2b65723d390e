#pragma once
// Importing macro files: the three lists the import window shows (files
// whose name clashes with a macro, files ready to import, files that do not
// convert), the worker that sorts the chosen files into them, the check of
// a new name typed in the window, and the adding of the ticked files.
//
//   mnsStartMacroImport(backend, urls);   // GUI thread; "fImportMacros" follows
//   int added = mnsImportMacros(models);  // the ticked files; toast 11 or 7
//
// Threads: the worker converts the files on a snapshot of the list (names,
// folder flags, shortcuts) and hands its entries back to the GUI thread; the
// models change on the GUI thread only.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QObject;
class MnsMacroViewModel;
struct MnsMacroSnapshot;

struct MnsImportMacroEntry {
    QString name; // the file's complete base name
    QString filePath;
    bool isChecked = true;
    bool isRename = false; // a clash: import under newName, else replace
    QString newName; // a clash's proposed (then typed) name
};

class MnsImportMacroViewModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role : int { Name = 0, FilePath, IsChecked, IsRename, NewName };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<MnsImportMacroEntry>& entries() const { return entries_; }
    void append(MnsImportMacroEntry entry);
    void clear();

private:
    std::vector<MnsImportMacroEntry> entries_;
};

struct MnsImportModels {
    std::unique_ptr<MnsImportMacroViewModel> rename = std::make_unique<MnsImportMacroViewModel>();
    std::unique_ptr<MnsImportMacroViewModel> valid = std::make_unique<MnsImportMacroViewModel>();
    std::unique_ptr<MnsImportMacroViewModel> invalid = std::make_unique<MnsImportMacroViewModel>();
};

// The name check of the macro list on a snapshot of it (any thread): 1 empty;
// 10 a reserved file name or "Metadata"; 15 (a folder row index) or 4 a
// forbidden character; 13 or 2 when another row bears the name (a folder or
// a macro); else 0. index is the row the name is for, -1 for none.
int mnsMacroNameCode(const MnsMacroSnapshot& rows, const QString& name, int index);

struct MnsImportSorted {
    std::vector<MnsImportMacroEntry> rename;
    std::vector<MnsImportMacroEntry> valid;
    std::vector<MnsImportMacroEntry> invalid;
};

// Sorts the files (any thread): a file that does not convert goes to the
// invalid list; a free name to the valid list, a macro's name to the rename
// list with a free proposal; any other refused name is left out (logged).
MnsImportSorted mnsSortImportFiles(const QList<QUrl>& files);
// Appends the sorted entries to the models (GUI thread).
void mnsFillImportModels(const MnsImportModels& models, MnsImportSorted sorted);

// Sorts files on a worker thread (call on the GUI thread). Back on the GUI
// thread, done gets the lists, unless owner is gone or another import started
// meanwhile; then "fImportMacros" is called on the root window.
void mnsStartMacroImport(QObject* owner, const QList<QUrl>& files, std::function<void(MnsImportSorted)> done);

// The code for a new name typed in the import window: 1 empty, 4 a forbidden
// character, 10 reserved, 2 or 13 when it occurs more than once among the
// names the import will create and the rows (a folder row gives 13).
int mnsValidateImportMacroName(const MnsImportModels& models, const QString& name);
int mnsSelectedImportMacroCount(const MnsImportModels& models);

// Adds the file at path as the macro name: replacing the macro row of that
// name unless isNewMacro. false, and nothing changed, when the file does not
// convert or the name cannot be used (a taken name, a folder's, or one that
// names no file).
bool mnsConvertAndAddMacro(const QString& path, const QString& name, bool isNewMacro);
// Adds every ticked file, saves the metadata once and shows toast 11 (one
// file) or 7 with the number of files added. Returns that number.
int mnsImportMacros(const MnsImportModels& models);
