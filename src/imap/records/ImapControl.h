#pragma once
// ImapControl: the record of one control of a key-mapping scheme, the base of
// one class per control type (ImapControlTap, ImapControlDpad, ...). Records
// are plain data; each creates the runtime (ImapRt.h) that acts for it while
// its scheme is active. Runtimes point at their records, so a record stays
// alive and unmoved until the next scheme activation.
//
// Key fields of records are ImapKeyLists; the functions below build and match
// them against the engine's pressed-key set. Matching runs with the engine
// mutex held (ImapState.h).

#include "imap/records/ImapTypes.h"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class ImapRt;

class ImapControl {
public:
    // The defaults of a new record (ShowOnOverlay true).
    ImapControl() = default;
    // Reads the ten base keys of a control object ("Tweaks" .. "ShowOnOverlay";
    // a missing key takes its default, ShowOnOverlay false). Throws the JSON
    // layer's errors for a value that is no object or a member of the wrong
    // kind (xpl/Xjson.h).
    explicit ImapControl(const boost::json::value& json);
    ImapControl(const ImapControl&) = default;
    ImapControl& operator=(const ImapControl&) = default;
    virtual ~ImapControl() = default;

    // Virtual operations in slot order.
    // Writes the ten base keys, always and in this order; each type then adds
    // its own keys.
    virtual void toJson(boost::json::object& out) const;
    // A new runtime acting for this record; the caller owns it.
    virtual std::unique_ptr<ImapRt> createRuntime() = 0;

    int32_t Tweaks = 0; // per-type option bits
    bool Exclusive = false; // takes part in the exclusive protocol (ImapUtils.h)
    int32_t ExclusiveDelay = 200; // ms an exclusive control waits before it touches
    bool enabled = true; // last value of EnableCondition; never stored
    std::string XExpr; // coordinate expressions: image names with offsets
    std::string YExpr;
    std::string XOverlayOffset; // the overlay marker's offsets
    std::string YOverlayOffset;
    std::string StartCondition; // over the image tag set
    std::string EnableCondition; // over the active tag set; empty: always enabled
    bool ShowOnOverlay = true;
};

// ---- Key bindings ----------------------------------------------------------

// The codes of the key names in text, split at "+" (each name trimmed of white
// space; nothing between two adjacent "+" or before the first, an empty name
// after a trailing one), through uiKeyNameToCode: "Ctrl + Shift + A" ->
// [7, 6, 46], "Ctrl++A" -> [7, 46], "A+" -> [46, 0], "" -> [0]. Code 0 (the
// empty name) is never held, so a combination holding it never fires.
ImapKeyCombo imapParseKeyCombo(std::string_view text);

// out = [combination of primary, combination of alternate].
void imapParseKeys(ImapKeyList& out, std::string_view primary, std::string_view alternate);

// The key names of a combination joined by " + " ("" for an empty one).
std::string imapKeyComboToString(const ImapKeyCombo& combo);

// Whether a key event of type (1 down, 2 up) concerns the combination: an
// empty combination admits nothing; a one-key combination admits only its key,
// and a key-down only while none of the key's partners in the key conflict map
// is held; a longer combination admits every key (the caller then tests
// imapIsAnyComboPressed).
bool imapComboAdmitsKey(const ImapKeyCombo& combo, int32_t code, int32_t type);

// Whether some combination of the list admits the key event (imapComboAdmitsKey).
bool imapKeyListAdmitsKey(const ImapKeyList& keys, int32_t code, int32_t type);

// Whether some non-empty combination has every key in the pressed-key set.
bool imapIsAnyComboPressed(const ImapKeyList& keys);

// Whether the code occurs in any combination.
bool imapBindingsContainKey(const ImapKeyList& keys, int32_t code);

// For every combination of exactly two keys {a, b}: b becomes a partner of a
// and a of b in the key conflict map.
void imapAddKeyConflicts(const ImapKeyList& keys);
