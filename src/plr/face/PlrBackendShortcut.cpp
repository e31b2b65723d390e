// PlrBackend's shortcut page: the editing mode with its captured
// combination, the display text of a stored combination, and the defaults.
#include "plr/face/PlrBackend.h"

#include "plr/window/PlrShortcut.h"

#include "conf/Conf.h"
#include "ui/input/UiKeys.h"
#include "xpl/Xlog.h"

// ---- shortcuts and the bars' input commands --------------------------------------------

QString PlrBackend::getShortcutCombo() { return QString::fromStdString(plrShortcutGetCapturedCombo()); }

void PlrBackend::shortcutsEditingMode(bool enable) { plrShortcutSetEditing(enable); }

void PlrBackend::updateShortcutList() { plrShortcutListReinit(); }

void PlrBackend::revertDefaultShortcuts(const QStringList& confProp)
{
    XLOGI(XLOG_MOD_PLR, "Restoring default shortcuts");
    confDiscard();
    for (const QString& key : confProp)
        confRestorePropDefault(key.toStdString());
    confCommit();
    plrShortcutListReinit();
}

QString PlrBackend::getDisplayComboFromNameCombo(const QString& nameCombo)
{
    if (nameCombo.isEmpty())
        return {};
    QStringList shown;
    static const int undefined = uiKeyNameToCode("Undefined");
    for (const QString& name : nameCombo.split(QLatin1Char('+'))) {
        // An empty piece (a trailing "+") shows as a name the table lacks.
        const int code = uiKeyNameToCode(name.trimmed().toStdString());
        shown << QString::fromStdString(uiKeyDisplayName(code == 0 ? undefined : code));
    }
    return shown.join(QStringLiteral(" + "));
}
