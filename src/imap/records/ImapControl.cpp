/*
 * Reads and writes the fields that control records have in common, and builds, prints and matches
 * their key bindings. Key names become lists of codes; matching compares those with the engine's
 * pressed keys and key conflict map, both reached through gImap. An event is first tested with
 * imapKeyListAdmitsKey, and for longer combinations the caller then asks imapIsAnyComboPressed.
 * The conflict map has to be filled by imapAddKeyConflicts before it can hold back a single key.
 */
#include "imap/records/ImapControl.h"

#include "imap/ImapState.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xjson.h"
#include "xpl/Xstr.h"

#include <boost/json.hpp>

#include <algorithm>

// enabled is set without a lookup because toJson does not write it.
ImapControl::ImapControl(const boost::json::value& json)
    : Tweaks(xjsonGetInt(json, "Tweaks", 0))
    , Exclusive(xjsonGetBool(json, "Exclusive", false))
    , ExclusiveDelay(xjsonGetInt(json, "ExclusiveDelay", 200))
    , enabled(true)
    , XExpr(xjsonGetString(json, "XExpr", ""))
    , YExpr(xjsonGetString(json, "YExpr", ""))
    , XOverlayOffset(xjsonGetString(json, "XOverlayOffset", ""))
    , YOverlayOffset(xjsonGetString(json, "YOverlayOffset", ""))
    , StartCondition(xjsonGetString(json, "StartCondition", ""))
    , EnableCondition(xjsonGetString(json, "EnableCondition", ""))
    , ShowOnOverlay(xjsonGetBool(json, "ShowOnOverlay", false))
{
}

void ImapControl::toJson(boost::json::object& out) const
{
    out["Tweaks"] = Tweaks;
    out["Exclusive"] = Exclusive;
    out["ExclusiveDelay"] = ExclusiveDelay;
    out["XExpr"] = XExpr;
    out["YExpr"] = YExpr;
    out["XOverlayOffset"] = XOverlayOffset;
    out["YOverlayOffset"] = YOverlayOffset;
    out["StartCondition"] = StartCondition;
    out["EnableCondition"] = EnableCondition;
    out["ShowOnOverlay"] = ShowOnOverlay;
}

ImapKeyCombo imapParseKeyCombo(std::string_view text)
{
    ImapKeyCombo combo;
    for (const std::string& name : xstrSplit(std::string(text), "+"))
        combo.push_back(uiKeyNameToCode(name));
    return combo;
}

void imapParseKeys(ImapKeyList& out, std::string_view primary, std::string_view alternate)
{
    // The list gets two entries even when a text is empty, so index 0 is the primary and index 1
    // the alternate.
    out = { imapParseKeyCombo(primary), imapParseKeyCombo(alternate) };
}

std::string imapKeyComboToString(const ImapKeyCombo& combo)
{
    std::string text;
    for (size_t i = 0; i < combo.size(); ++i) {
        if (i)
            text += " + ";
        text += uiKeyCodeToName(combo[i]);
    }
    return text;
}

bool imapComboAdmitsKey(const ImapKeyCombo& combo, int32_t code, int32_t type)
{
    if (combo.empty() || code == UI_KEY_NONE)
        return false;
    // One event cannot decide a longer combination, so it is let through whatever its key.
    if (combo.size() > 1)
        return true;
    if (combo[0] != code)
        return false;
    // A release skips the conflict test, so it gets through even while a partner is held.
    if (type == 2)
        return true;
    const auto partners = gImap->keyConflicts.find(code);
    if (partners == gImap->keyConflicts.end())
        return true;
    // With "Ctrl + A" (7, 46) registered, pressing A while Ctrl is held does not fire a binding of
    // A alone.
    return std::none_of(partners->second.begin(), partners->second.end(),
        [](int32_t partner) { return gImap->pressedKeys.count(partner) != 0; });
}

bool imapKeyListAdmitsKey(const ImapKeyList& keys, int32_t code, int32_t type)
{
    return std::any_of(keys.begin(), keys.end(),
        [&](const ImapKeyCombo& combo) { return imapComboAdmitsKey(combo, code, type); });
}

bool imapIsAnyComboPressed(const ImapKeyList& keys)
{
    return std::any_of(keys.begin(), keys.end(), [](const ImapKeyCombo& combo) {
        // all_of is true for an empty range, so without the first test an empty combination would
        // count as pressed.
        return !combo.empty() && std::all_of(combo.begin(), combo.end(), [](int32_t code) {
            return code != UI_KEY_NONE && gImap->pressedKeys.count(code) != 0;
        });
    });
}

bool imapBindingsContainKey(const ImapKeyList& keys, int32_t code)
{
    return std::any_of(keys.begin(), keys.end(), [code](const ImapKeyCombo& combo) {
        return std::find(combo.begin(), combo.end(), code) != combo.end();
    });
}

namespace {

// Each partner once: the control update adds the same combinations again at
// every image report.
void addPartner(int32_t key, int32_t partner)
{
    // Indexing creates an empty list the first time a key is seen.
    std::vector<int32_t>& partners = gImap->keyConflicts[key];
    if (std::find(partners.begin(), partners.end(), partner) == partners.end())
        partners.push_back(partner);
}

} // namespace

void imapAddKeyConflicts(const ImapKeyList& keys)
{
    for (const ImapKeyCombo& combo : keys) {
        if (combo.size() != 2)
            continue;
        // Entered both ways, so whichever key is held first holds back the other's single binding.
        // Combinations of three or more keys add nothing.
        addPartner(combo[1], combo[0]);
        addPartner(combo[0], combo[1]);
    }
}
