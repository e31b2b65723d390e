#pragma once
// Key display texts and the key-mapping manager's small key utilities.
//
// Keys are stored by their internal names ("Ctrl", "Oem1", "GamepadA.1").
// What the user sees: gamepad keys their short pad names ("A", "LB", the
// translation of "LS Left"; pads after the first keep their ".1" .. ".3"),
// the punctuation keys the character they type in the current keyboard
// layout, every other name its translation (context "QObject").
//
//   kmmKeyComboDisplayText("Ctrl+GamepadA.1")  // "Ctrl + A.1"
//   kmmMakeUniqueSchemeName({"Race", "race (2)"}, "Race")  // "Race (3)"

#include <QString>

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Display text of one key name (UTF-8).
std::string kmmKeyDisplayName(const std::string& name);
// Display text of a combination of key names joined by "+" (blanks around
// the names allowed, empty parts skipped): the display texts joined by
// " + ".
QString kmmKeyComboDisplayText(const QString& combo);
std::string kmmKeyComboDisplayText(const std::string& combo);

// Display text of one combination of internal key codes: the display name of
// each (uiKeyDisplayName) joined by " + ".
std::string kmmKeyCodesDisplayText(const std::vector<int32_t>& codes);

// The controls editor's capture of a gamepad binding: every key event while
// it captures (down true for a key down). "GamepadStart" and "GamepadBack"
// are ignored; a key down adds a new name, a key up of a captured name removes
// it and hands on nothing; otherwise the last one or two names ("GamepadA +
// GamepadB") go to the editor's sink.
void kmmEditorCaptureKey(const std::string& name, bool down);
// Where the captured text goes (the controls editor); an empty one logs.
void kmmSetEditorKeySink(std::function<void(const QString& keys)> sink);
// Forgets the captured names.
void kmmEditorClearCapturedKeys();

// A scheme name that clashes with none of names: base when no name begins
// with base (letter case ignored), else "base (N)" with N one more than the
// largest number of the "base (N)" names.
QString kmmMakeUniqueSchemeName(const std::vector<QString>& names, const QString& base);

// Each text split at "+" (empty parts skipped) into internal key codes, each
// part trimmed and looked up exactly: a blank part is 0, a name not in the
// table (or in another letter case) 1. "Shift+A", " Shift + A " give the
// same combination; "A+ +B" three codes.
std::vector<std::vector<int32_t>> kmmParseKeyCombos(const std::vector<QString>& texts);
// One text per combination: the key names joined by " + ", a separator
// only after a non-empty text (code 0 has the empty name; a code outside
// the table is "Undefined").
std::vector<QString> kmmKeyCombosText(const std::vector<std::vector<int32_t>>& combos);

// The string members key and key + "_alt1" of a control object; without
// defaults both must be present (the JSON layer's errors otherwise).
std::vector<std::string> kmmReadBindingPair(const boost::json::value& object, const std::string& key);
std::vector<std::string> kmmReadBindingPair(const boost::json::value& object, const std::string& key,
    const std::string& dflt, const std::string& alternateDflt);
// A string-array member; without a default it must be present.
std::vector<std::string> kmmReadTextList(const boost::json::value& object, const std::string& key);
std::vector<std::string> kmmReadTextList(
    const boost::json::value& object, const std::string& key, const std::vector<std::string>& dflt);
