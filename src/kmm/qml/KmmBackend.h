#pragma once
// "kmmBackend": the one object through which the key-mapping manager's QML
// (the overlay, the controls editor and its windows, the side bar's schemes
// pop-up) reaches the manager. Its members, their order and their types are
// what the QML files call by name. It keeps only the clipboard text; every
// other property reads or writes the manager's state. GUI thread.
//
// The controls editor (KmmEditor.h), its scheme list and the side bar's
// pop-up (KmmSchemeList.h) serve their slots; import, export, the update
// request, the user-files folder, the script check, the crosshair files and
// the opacity store run KmmImportExport.h and KmmCrosshair.h.
//
//   kmmCreateBackend();                   // the player's UI set-up
//   kmmSetClipboardText(clipboard->text());

#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

#include <string>

// The key slot's argument and result (converted from and to QString).
Q_DECLARE_METATYPE(std::string)

class KmmBackend : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString clipboardText READ clipboardText WRITE setClipboardText NOTIFY clipboardTextChanged)
    Q_PROPERTY(bool gamepadConnectedState READ gamepadConnectedState)
    Q_PROPERTY(bool gamepadTabSelected READ gamepadTabSelected WRITE setGamepadTabSelected NOTIFY
            gamepadTabSelectedChanged)
    Q_PROPERTY(bool gamepadControlsSelected READ gamepadControlsSelected WRITE setGamepadControlsSelected
            NOTIFY gamepadControlsSelectedChanged)
    Q_PROPERTY(bool hasGamepadControls READ hasGamepadControls)
    Q_PROPERTY(double mouseSensitivityX READ mouseSensitivityX)
    Q_PROPERTY(double mouseSensitivityY READ mouseSensitivityY)
    Q_PROPERTY(QVariantList popupSchemes READ popupSchemes)
    Q_PROPERTY(QVariantList editorSchemes READ editorSchemes)
    Q_PROPERTY(QVariantList exportSchemesModel READ exportSchemesModel)
    Q_PROPERTY(bool devModeEnabled READ devModeEnabled WRITE setDevModeEnabled NOTIFY devModeEnabledChanged)
    Q_PROPERTY(
        bool crosshairEnabled READ crosshairEnabled WRITE setCrosshairEnabled NOTIFY crosshairEnabledChanged)

public:
    explicit KmmBackend(QString clipboardText);

    QString clipboardText() const { return m_clipboardText; }
    // Stores the text and notifies, also when it did not change.
    void setClipboardText(const QString& text);
    bool gamepadConnectedState() const;
    bool gamepadTabSelected() const;
    void setGamepadTabSelected(bool selected);
    // Gamepad controls for the active package: the active cfg is valid and
    // its package's state is 1. Writing stores 1 or 0 and rebuilds the
    // overlay.
    bool gamepadControlsSelected() const;
    void setGamepadControlsSelected(bool selected);
    // The active cfg is valid and its selected scheme has gamepad bindings.
    bool hasGamepadControls() const;
    double mouseSensitivityX() const;
    double mouseSensitivityY() const;
    QVariantList popupSchemes() const;
    QVariantList editorSchemes() const;
    QVariantList exportSchemesModel() const;
    bool devModeEnabled() const;
    void setDevModeEnabled(bool enabled);
    bool crosshairEnabled() const;
    void setCrosshairEnabled(bool enabled);

signals:
    void clipboardTextChanged();
    void gamepadTabSelectedChanged();
    void gamepadControlsSelectedChanged();
    void devModeEnabledChanged();
    void crosshairEnabledChanged();

public slots:
    void setActiveScheme(QString schemeName);
    void saveOverlayOpacityInConf(int opacity);
    void toggleOverlayVisibility(bool show, bool persist);
    void setOverlayTransparency(int opacity);
    void kmmPopupStart();
    void kmmEditorStart();
    void kmmPopupCommit();
    bool hasPanControl();
    void setMouseSensitivity(double x, double y);
    void kmmEditorDeleteControl(QObject* control);
    void getNewControl(QQuickItem* visualItem, QString type);
    void onOpenUserfilesFolderClick();
    void onSchemesExport(QUrl dest, QVariantList schemes);
    bool getImportSchemesModel(QUrl src);
    bool onImportClick(QVariantList schemes);
    // schemeModel without the entry at index (when it lies within it).
    QStringList deleteScheme(QStringList schemeModel, QString schemeName, int index);
    QVariantList cloneScheme(QString schemeName);
    void schemeChanged(QString schemeName);
    void kmmEditorSave();
    void kmmEditorSaveAndReload();
    void kmmEditorClose();
    void kmmEditorResetAndReload();
    QVariantList onSchemeNameChanged(QString schemeName, QString newName);
    QQuickItem* kmmEditorCreateVisualItem(QString type, QVariant kmmControl);
    void kmmEditorDeleteVisualItem(QQuickItem* visualItem);
    void onUpdateCfgClicked();
    // The display text of one key name.
    std::string keyToUnicodeKey(std::string key);
    // The display text of a combination ("Ctrl+A" -> "Ctrl + A").
    QString getKeyList(QString key);
    // The last one or two keys held while a binding is edited.
    QString getCurrentCombo();
    // Turns the capture of held keys on or off.
    void isEditing(bool isEditing);
    void kmmEditorSetVisibility(bool visible);
    void kmmEditorHideScriptTooltip();
    void kmmEditorValidateScriptCommands(QString commands);
    void setFocusedVisualItem(QQuickItem* visualItem);
    void setFocusedWindow(QQuickWindow* focusedWindow);
    // Key events to the game controls or not (the engine and the state).
    void setKeyMappingState(bool enable);
    void setMOBASkillOriginCoordinates(double originX, double originY);
    // The path of a custom crosshair image by its file name; empty when
    // there is none.
    QString getCrosshairImagePath(QString imageName);
    void saveCrosshairImageInTempPath(QString imagePath);
    void saveCrosshairImage();
    bool checkCrosshairImageSize(QString filePath);
    void setCrosshairTypeChanged(QString crosshairType, bool changed);
    // Shows or hides the overlay's smart-scroll icon.
    void toggleSmartScrollOverlayVisibility(bool visible);
    // Where the overlay's smart-scroll icon is on the screen.
    void kmmSetSmartScrollPos(double x, double y);

private:
    QString m_clipboardText;
};

// Makes the backend (the application clipboard's text as clipboardText) and
// publishes it as "kmmBackend" to the shared QML engine; registers the
// std::string conversions its key slot needs. GUI thread, once.
KmmBackend* kmmCreateBackend();
// The backend; null before kmmCreateBackend.
KmmBackend* kmmGetBackend();
// The host clipboard changed (the player's clipboard handler).
void kmmSetClipboardText(const QString& text);
// Deletes the backend (the player's teardown and tests).
void kmmDestroyBackend();
