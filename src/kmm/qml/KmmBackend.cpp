#include "kmm/qml/KmmBackend.h"

#include "conf/Conf.h"
#include "kmm/Kmm.h"
#include "kmm/KmmCfg.h"
#include "kmm/KmmControl.h"
#include "kmm/KmmCrosshair.h"
#include "kmm/KmmKeys.h"
#include "kmm/KmmQtText.h"
#include "kmm/KmmSchemeList.h"
#include "kmm/KmmState.h"
#include "kmm/qml/KmmEditor.h"
#include "kmm/qml/KmmEditorFiles.h"
#include "kmm/qml/KmmOverlay.h"
#include "ui/Ui.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaType>

#include <mutex>

KmmBackend::KmmBackend(QString clipboardText)
    : QObject(nullptr)
    , m_clipboardText(std::move(clipboardText))
{
}

// ---- properties ----

void KmmBackend::setClipboardText(const QString& text)
{
    m_clipboardText = text;
    emit clipboardTextChanged();
}

bool KmmBackend::gamepadConnectedState() const { return kmmIsGamepadConnected(); }

bool KmmBackend::gamepadTabSelected() const { return kmmEditorState().gamepadTabSelected; }

void KmmBackend::setGamepadTabSelected(bool selected)
{
    kmmEditorSetGamepadTabSelected(selected);
    emit gamepadTabSelectedChanged();
}

double KmmBackend::mouseSensitivityX() const { return kmmPopupState().mouseSensitivityX; }

double KmmBackend::mouseSensitivityY() const { return kmmPopupState().mouseSensitivityY; }

QVariantList KmmBackend::popupSchemes() const { return kmmSchemeListInfo(kmmPopupState().popupCfg); }

QVariantList KmmBackend::editorSchemes() const { return kmmSchemeListInfo(kmmEditorState().workingCfg); }

bool KmmBackend::gamepadControlsSelected() const { return kmmGamepadControlsSelected(); }

void KmmBackend::setGamepadControlsSelected(bool selected)
{
    kmmSetGamepadControlsSelected(selected); // queues the overlay's rebuild
    emit gamepadControlsSelectedChanged();
}

bool KmmBackend::hasGamepadControls() const
{
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    const KmmCfg& cfg = s.activeCfg;
    if (!cfg.valid || cfg.selectedIndex < 0 || static_cast<size_t>(cfg.selectedIndex) >= cfg.schemes.size())
        return false;
    return cfg.schemes[static_cast<size_t>(cfg.selectedIndex)].hasGamepadBindings;
}

QVariantList KmmBackend::exportSchemesModel() const { return kmmEditorExportSchemesModel(); }

bool KmmBackend::devModeEnabled() const { return kmmState().devModeEnabled; }

void KmmBackend::setDevModeEnabled(bool enabled)
{
    kmmState().devModeEnabled = enabled;
    emit devModeEnabledChanged();
}

bool KmmBackend::crosshairEnabled() const { return kmmState().crosshairEnabled; }

void KmmBackend::setCrosshairEnabled(bool enabled)
{
    kmmState().crosshairEnabled = enabled;
    emit crosshairEnabledChanged();
}

// ---- slots ----

void KmmBackend::setActiveScheme(QString schemeName) { kmmPopupSetActiveScheme(schemeName); }

void KmmBackend::saveOverlayOpacityInConf(int opacity)
{
    confSetI32("kbo.key_controls_overlay_opacity", opacity); // as given: the slider keeps it within 0 to 100
    confCommit();
}

void KmmBackend::toggleOverlayVisibility(bool show, bool persist)
{
    kmmOverlayToggleVisibility(show, persist);
}

void KmmBackend::setOverlayTransparency(int opacity) { kmmOverlaySetTransparency(opacity); }

void KmmBackend::kmmPopupStart() { ::kmmPopupStart(); }

void KmmBackend::kmmEditorStart() { ::kmmEditorStart(true); }

void KmmBackend::kmmPopupCommit() { ::kmmPopupCommit(); }

bool KmmBackend::hasPanControl() { return kmmPopupState().popupHasPan; }

void KmmBackend::setMouseSensitivity(double x, double y) { kmmPopupSetMouseSensitivity(x, y); }

void KmmBackend::kmmEditorDeleteControl(QObject* control)
{
    ::kmmEditorDeleteControl(dynamic_cast<KmmControl*>(control));
}

void KmmBackend::getNewControl(QQuickItem* visualItem, QString type) { kmmGetNewControl(visualItem, type); }

void KmmBackend::onOpenUserfilesFolderClick() { kmmOpenUserFilesFolder(); }

void KmmBackend::onSchemesExport(QUrl dest, QVariantList schemes) { kmmEditorExportSchemes(dest, schemes); }

bool KmmBackend::getImportSchemesModel(QUrl src) { return kmmEditorImportCheck(src); }

bool KmmBackend::onImportClick(QVariantList schemes) { return kmmEditorImportSchemes(schemes); }

QStringList KmmBackend::deleteScheme(QStringList schemeModel, QString schemeName, int index)
{
    if (index >= 0 && index < schemeModel.size())
        schemeModel.removeAt(index);
    kmmEditorDeleteScheme(schemeName);
    return schemeModel;
}

QVariantList KmmBackend::cloneScheme(QString schemeName) { return kmmEditorCloneScheme(schemeName); }

void KmmBackend::schemeChanged(QString schemeName) { kmmEditorSchemeChanged(schemeName); }

void KmmBackend::kmmEditorSave() { ::kmmEditorSave(); }

void KmmBackend::kmmEditorSaveAndReload() { ::kmmEditorSaveAndReload(); }

void KmmBackend::kmmEditorClose() { ::kmmEditorClose(); }

void KmmBackend::kmmEditorResetAndReload() { ::kmmEditorResetAndReload(); }

QVariantList KmmBackend::onSchemeNameChanged(QString schemeName, QString newName)
{
    return kmmEditorRenameScheme(schemeName, newName);
}

QQuickItem* KmmBackend::kmmEditorCreateVisualItem(QString type, QVariant kmmControl)
{
    return ::kmmEditorCreateVisualItem(type, kmmControl.value<QObject*>());
}

void KmmBackend::kmmEditorDeleteVisualItem(QQuickItem* visualItem)
{
    ::kmmEditorDeleteVisualItem(visualItem);
}

void KmmBackend::onUpdateCfgClicked() { kmmEditorRequestCfgUpdate(); }

std::string KmmBackend::keyToUnicodeKey(std::string key) { return kmmKeyDisplayName(key); }

QString KmmBackend::getKeyList(QString key) { return kmmKeyComboDisplayText(key); }

QString KmmBackend::getCurrentCombo() { return kmmQs(kmmGetCurrentCombo()); }

void KmmBackend::isEditing(bool editing) { kmmIsEditing(editing); }

void KmmBackend::kmmEditorSetVisibility(bool visible) { ::kmmEditorSetVisibility(visible); }

void KmmBackend::kmmEditorHideScriptTooltip() { ::kmmEditorHideScriptTooltip(); }

void KmmBackend::kmmEditorValidateScriptCommands(QString commands) { kmmEditorValidateScript(commands); }

void KmmBackend::setFocusedVisualItem(QQuickItem* visualItem) { kmmEditorSetFocusedItem(visualItem); }

void KmmBackend::setFocusedWindow(QQuickWindow* focusedWindow) { kmmEditorSetFocusedWindow(focusedWindow); }

void KmmBackend::setKeyMappingState(bool enable) { kmmSetKeyMappingEnabled(enable); }

void KmmBackend::setMOBASkillOriginCoordinates(double originX, double originY)
{
    kmmAssignMOBASkillCoords(originX, originY);
}

QString KmmBackend::getCrosshairImagePath(QString imageName)
{
    return kmmQs(kmmGetCrosshairImagePath(kmmUtf8(imageName)));
}

void KmmBackend::saveCrosshairImageInTempPath(QString imagePath)
{
    kmmSaveCrosshairImageInTempPath(kmmUtf8(imagePath));
}

void KmmBackend::saveCrosshairImage() { kmmSaveCrosshairImage(); }

bool KmmBackend::checkCrosshairImageSize(QString filePath)
{
    return kmmCheckCrosshairImageSize(kmmUtf8(filePath));
}

void KmmBackend::setCrosshairTypeChanged(QString crosshairType, bool changed)
{
    KmmState& s = kmmState();
    s.crosshairTypeChanged = changed;
    s.crosshairType = std::move(crosshairType);
}

void KmmBackend::toggleSmartScrollOverlayVisibility(bool visible)
{
    kmmOverlaySetSmartScrollVisible(visible);
}

void KmmBackend::kmmSetSmartScrollPos(double x, double y)
{
    KmmState& s = kmmState();
    s.smartScrollPosX = x;
    s.smartScrollPosY = y;
}

// ---- creation ----

KmmBackend* kmmCreateBackend()
{
    KmmState& s = kmmState();
    if (s.backend)
        return s.backend;
    // The key slot speaks std::string; QML hands it a text and reads one back.
    static const bool registered = [] {
        qRegisterMetaType<std::string>("std::string");
        QMetaType::registerConverter<QString, std::string>(&QString::toStdString);
        return QMetaType::registerConverter<std::string, QString>(&QString::fromStdString);
    }();
    (void)registered;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    s.backend = new KmmBackend(clipboard ? clipboard->text() : QString());
    uiSetContextProperty(QStringLiteral("kmmBackend"), s.backend);
    return s.backend;
}

KmmBackend* kmmGetBackend() { return kmmState().backend; }

void kmmSetClipboardText(const QString& text)
{
    if (KmmBackend* b = kmmState().backend)
        b->setClipboardText(text);
}

void kmmDestroyBackend()
{
    KmmState& s = kmmState();
    if (!s.backend)
        return;
    uiSetContextProperty(QStringLiteral("kmmBackend"), nullptr);
    delete s.backend;
    s.backend = nullptr;
}
