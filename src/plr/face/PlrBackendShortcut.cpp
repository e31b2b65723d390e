// PlrBackend's shortcut page: the editing mode with its captured
// combination, the display text of a stored combination, and the defaults.
#include "plr/face/PlrBackend.h"

#include "plr/window/PlrShortcut.h"

#include "conf/Conf.h"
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
    return QString::fromStdString(plrShortcutDisplayText(nameCombo.toStdString()));
}
