/*
 * Clones, renames, deletes and selects schemes in the editor's working copy. Schemes are looked up
 * by name, and a built-in and a user scheme may share one, so the lookups differ in which of the
 * two they take. The selection is held twice, as a scheme's Selected flag and as selectedIndex,
 * and deletion has to keep both in step. Changes enable Save, and those that move the selection
 * also reload the editor's items.
 */
#include "kmm/qml/KmmEditor.h"

#include "kmm/Kmm.h"
#include "kmm/KmmCfg.h"
#include "kmm/KmmKeys.h"
#include "kmm/KmmQtText.h"
#include "kmm/KmmSchemeList.h"

#include <algorithm>
#include <vector>

namespace {

int32_t editorFirstSelected(const KmmCfg& cfg)
{
    for (size_t i = 0; i < cfg.schemes.size(); ++i)
        if (cfg.schemes[i].Selected)
            return static_cast<int32_t>(i);
    return -1;
}

} // namespace

QVariantList kmmEditorCloneScheme(const QString& schemeName)
{
    KmmCfg& cfg = kmmEditorState().workingCfg;
    const std::string name = kmmUtf8(schemeName);
    const KmmScheme* source = nullptr;
    // A user scheme wins over a built-in one of the same name, so cloning an edited built-in
    // scheme copies the edit.
    for (const KmmScheme& s : cfg.schemes)
        if (!s.BuiltIn && s.Name == name) {
            source = &s;
            break;
        }
    if (!source)
        for (const KmmScheme& s : cfg.schemes)
            if (s.BuiltIn && s.Name == name)
                source = &s; // the last one
    // Copied before the append below, which may move the vector's elements and leave source
    // dangling. An unknown name gives a new user scheme instead.
    KmmScheme scheme = source ? KmmScheme(*source) : kmmNewUserScheme({});
    std::vector<QString> names;
    for (const KmmScheme& s : cfg.schemes)
        names.push_back(kmmQs(s.Name));
    scheme.Name = kmmUtf8(kmmMakeUniqueSchemeName(names, source ? schemeName : kmmCustomSchemeName()));
    scheme.BuiltIn = false;
    scheme.IsBookMarked = false;
    kmmAppendSelectedScheme(cfg, std::move(scheme));
    kmmEditorReloadItems();
    kmmEditorEnableSave();
    return kmmSchemeListInfo(cfg);
}

QVariantList kmmEditorRenameScheme(const QString& schemeName, const QString& newName)
{
    KmmCfg& cfg = kmmEditorState().workingCfg;
    const std::string name = kmmUtf8(schemeName);
    // Takes the first match in list order, built-in or not.
    for (KmmScheme& s : cfg.schemes)
        if (s.Name == name) {
            s.Name = kmmUtf8(newName);
            break;
        }
    kmmEditorEnableSave();
    return kmmSchemeListInfo(cfg);
}

void kmmEditorDeleteScheme(const QString& schemeName)
{
    KmmCfg& cfg = kmmEditorState().workingCfg;
    const std::string name = kmmUtf8(schemeName);
    const auto it = std::find_if(cfg.schemes.begin(), cfg.schemes.end(),
        [&](const KmmScheme& s) { return !s.BuiltIn && s.Name == name; });
    if (it == cfg.schemes.end())
        return;
    const bool wasSelected = it->Selected;
    cfg.schemes.erase(it);
    if (wasSelected) {
        if (cfg.schemes.empty()) {
            cfg.selectedIndex = -1;
        } else {
            // The first scheme takes over, unless it is built-in and a user scheme shares its
            // name: with built-in A, user B and user A, deleting the selected B leaves A at 0 and
            // 1, and 1 is picked.
            size_t pick = 0;
            if (cfg.schemes.front().BuiltIn)
                for (size_t i = 0; i < cfg.schemes.size(); ++i)
                    if (!cfg.schemes[i].BuiltIn && cfg.schemes[i].Name == cfg.schemes.front().Name) {
                        pick = i;
                        break;
                    }
            for (KmmScheme& s : cfg.schemes)
                s.Selected = false;
            cfg.schemes[pick].Selected = true;
            cfg.selectedIndex = static_cast<int32_t>(pick);
        }
        kmmEditorReloadItems();
    } else {
        // Erasing an earlier scheme shifts the selected one down: with 3 selected, deleting 1
        // makes it 2.
        const int32_t selected = editorFirstSelected(cfg);
        if (selected >= 0)
            cfg.selectedIndex = selected;
    }
    kmmEditorEnableSave();
}

void kmmEditorSchemeChanged(const QString& schemeName)
{
    if (schemeName.isEmpty())
        return;
    kmmCfgSelectScheme(kmmEditorState().workingCfg, kmmUtf8(schemeName));
    kmmEditorEnableSave();
    kmmEditorReloadItems();
}
