/*
 * Converts between the names, codes and display texts of keys, and collects the keys pressed while
 * the editor captures a binding. A display name is sought in the pad table first, then among the
 * punctuation keys, whose text comes from the KmmFace, and last in the translations. Captured
 * names build up in one process-wide record, from which the latest one or two are joined and
 * handed to the sink. The remaining functions make scheme names unique and read bindings from
 * JSON, and keep no state.
 */
#include "kmm/KmmKeys.h"

#include "kmm/KmmFace.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>

namespace {

// text is the source text, not its translation: QT_TRANSLATE_NOOP only marks it for the
// translation tools. The table is built once, so translating at each lookup lets a later change of
// language take effect.
struct PadName {
    const char* text;
    bool translated;
};

const std::map<std::string_view, PadName>& padNames()
{
    static const std::map<std::string_view, PadName> table {
        { "GamepadDpadUp", { "Up", false } },
        { "GamepadDpadDown", { "Down", false } },
        { "GamepadDpadLeft", { "Left", false } },
        { "GamepadDpadRight", { "Right", false } },
        { "GamepadLTrigger", { "LT", false } },
        { "GamepadRTrigger", { "RT", false } },
        { "LeftStick", { QT_TRANSLATE_NOOP("QObject", "Left stick"), true } },
        { "RightStick", { QT_TRANSLATE_NOOP("QObject", "Right stick"), true } },
        { "GamepadX", { "X", false } },
        { "GamepadY", { "Y", false } },
        { "GamepadA", { "A", false } },
        { "GamepadB", { "B", false } },
        { "GamepadLeftShoulder", { "LB", false } },
        { "GamepadRightShoulder", { "RB", false } },
        { "GamepadLeftThumb", { "L3", false } },
        { "GamepadRightThumb", { "R3", false } },
        { "GamepadRStickUp", { QT_TRANSLATE_NOOP("QObject", "RS Up"), true } },
        { "GamepadRStickDown", { QT_TRANSLATE_NOOP("QObject", "RS Down"), true } },
        { "GamepadRStickLeft", { QT_TRANSLATE_NOOP("QObject", "RS Left"), true } },
        { "GamepadRStickRight", { QT_TRANSLATE_NOOP("QObject", "RS Right"), true } },
        { "GamepadLStickUp", { QT_TRANSLATE_NOOP("QObject", "LS Up"), true } },
        { "GamepadLStickDown", { QT_TRANSLATE_NOOP("QObject", "LS Down"), true } },
        { "GamepadLStickLeft", { QT_TRANSLATE_NOOP("QObject", "LS Left"), true } },
        { "GamepadLStickRight", { QT_TRANSLATE_NOOP("QObject", "LS Right"), true } },
    };
    return table;
}

// The punctuation keys whose text is what they type.
bool isOemKey(std::string_view name)
{
    static constexpr std::string_view keys[] = { "Oem1", "Oem2", "Oem3", "Oem4", "Oem5", "Oem6", "Oem7",
        "Oem8", "Oem102", "OemPlus", "OemComma", "OemMinus", "OemPeriod" };
    return std::find(std::begin(keys), std::end(keys), name) != std::end(keys);
}

std::string translate(const char* source)
{
    return QCoreApplication::translate("QObject", source).toStdString();
}

std::string padText(const PadName& pad) { return pad.translated ? translate(pad.text) : pad.text; }

// mutex guards sink alone. names is read and changed without a lock, so captures and clears must
// stay on the GUI thread.
struct KmmCapture {
    std::mutex mutex; // the sink; the names are the GUI thread's
    std::function<void(const QString&)> sink;
    std::vector<std::string> names;
};

KmmCapture& capture()
{
    static KmmCapture* const c = new KmmCapture; // lives as long as the process
    return *c;
}

// Blank parts are dropped as well as empty ones, so "A+ +B" gives two names here, while
// kmmParseKeyCombos keeps a code 0 for the blank.
std::vector<std::string> comboParts(const std::string& combo)
{
    std::vector<std::string> parts;
    for (const QString& part : QString::fromStdString(combo).split('+', Qt::SkipEmptyParts)) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts.push_back(trimmed.toStdString());
    }
    return parts;
}

} // namespace

std::string kmmKeyDisplayName(const std::string& name)
{
    const auto& table = padNames();
    if (const auto it = table.find(name); it != table.end())
        return padText(it->second);
    // The last two characters are tried as a pad number: "GamepadA.1" has the stem "GamepadA" and
    // shows "A.1". The size check keeps the subtraction from wrapping below zero on short names.
    if (name.size() > 2) {
        const std::string_view stem = std::string_view(name).substr(0, name.size() - 2);
        if (const auto it = table.find(stem); it != table.end())
            return padText(it->second) + name.substr(name.size() - 2);
    }
    if (isOemKey(name)) {
        KmmFace* face = kmmFace();
        return face ? face->keyCodeToChar(uiKeyNameToCode(name)) : std::string();
    }
    // "Delete" is looked up under the source text "Delete key", which is also what shows when
    // there is no translation. Other names without a translation show as they are.
    return translate(name == "Delete" ? "Delete key" : name.c_str());
}

std::string kmmKeyComboDisplayText(const std::string& combo)
{
    std::string out;
    for (const std::string& part : comboParts(combo))
        out += (out.empty() ? "" : " + ") + kmmKeyDisplayName(part);
    return out;
}

QString kmmKeyComboDisplayText(const QString& combo)
{
    return QString::fromStdString(kmmKeyComboDisplayText(combo.toStdString()));
}

void kmmSetEditorKeySink(std::function<void(const QString& keys)> sink)
{
    KmmCapture& c = capture();
    std::lock_guard lock(c.mutex);
    c.sink = std::move(sink);
}

void kmmEditorClearCapturedKeys() { capture().names.clear(); }

// Names stay in the order they were pressed. With GamepadA held, pressing GamepadB sends "GamepadA
// + GamepadB"; releasing GamepadB sends nothing, and pressing GamepadX then sends "GamepadA +
// GamepadX". With three names held, the oldest is left out of the text but remains captured until
// its key up or a clear. A repeated key down adds no second entry and sends the text again.
void kmmEditorCaptureKey(const std::string& name, bool down)
{
    if (name == "GamepadStart" || name == "GamepadBack")
        return;
    KmmCapture& c = capture();
    const auto it = std::find(c.names.begin(), c.names.end(), name);
    if (it != c.names.end() && !down) {
        c.names.erase(it);
        return;
    }
    if (it == c.names.end() && down)
        c.names.push_back(name);
    // Reached with no names when a key that was not captured is released, for instance after a
    // clear; back() needs at least one.
    if (c.names.empty())
        return;
    std::string text = c.names.back();
    if (c.names.size() > 1)
        text = c.names[c.names.size() - 2] + " + " + text;
    std::function<void(const QString&)> sink;
    {
        // The sink is called after the lock is released, so it may replace itself through
        // kmmSetEditorKeySink without a deadlock.
        std::lock_guard lock(c.mutex);
        sink = c.sink;
    }
    if (sink)
        sink(QString::fromStdString(text));
    else
        XLOGD(XLOG_MOD_KMM, "{}: no editor for {}", __func__, text);
}

// A name that merely begins with base counts as a match but adds no number: "Racer" alone turns
// "Race" into "Race (1)". For "Race (12)" the size and bracket checks pass and mid takes the "12"
// between the brackets, which gives "Race (13)". Text there that is not a decimal number is passed
// over.
QString kmmMakeUniqueSchemeName(const std::vector<QString>& names, const QString& base)
{
    bool matched = false;
    long largest = 0;
    for (const QString& name : names) {
        if (!name.startsWith(base, Qt::CaseInsensitive))
            continue;
        matched = true;
        if (name.size() > base.size() + 3 && name[base.size()] == ' ' && name[base.size() + 1] == '('
            && name.endsWith(')')) {
            bool ok = false;
            const long n = name.mid(base.size() + 2, name.size() - base.size() - 3).toLong(&ok, 10);
            if (ok)
                largest = std::max(largest, n);
        }
    }
    if (!matched)
        return base;
    return QStringLiteral("%1 (%2)").arg(base).arg(largest + 1);
}

std::vector<std::vector<int32_t>> kmmParseKeyCombos(const std::vector<QString>& texts)
{
    std::vector<std::vector<int32_t>> out;
    out.reserve(texts.size());
    for (const QString& text : texts) {
        std::vector<int32_t> codes;
        for (const QString& part : text.split('+', Qt::SkipEmptyParts)) {
            const std::string name = part.trimmed().toStdString();
            if (name.empty()) {
                codes.push_back(0);
                continue;
            }
            const int code = uiKeyNameToCode(name);
            // Turning the code back into a name and comparing makes the lookup exact: a name that
            // was matched in another spelling differs from the table's and becomes undefined.
            codes.push_back(uiKeyCodeToName(code) == name ? code : UI_KEY_UNDEFINED);
        }
        out.push_back(std::move(codes));
    }
    return out;
}

// The codes of "A+ +B" give "A +  + B", which kmmParseKeyCombos reads back as the same three
// codes. A leading code 0 leaves no trace in the text, so it is lost on the way back.
std::vector<QString> kmmKeyCombosText(const std::vector<std::vector<int32_t>>& combos)
{
    std::vector<QString> out;
    out.reserve(combos.size());
    for (const std::vector<int32_t>& combo : combos) {
        std::string text;
        for (int32_t code : combo) {
            if (!text.empty())
                text += " + ";
            text += uiKeyCodeToName(code);
        }
        out.push_back(QString::fromStdString(text));
    }
    return out;
}

// The result has two entries, the main binding first and the alternate second.
std::vector<std::string> kmmReadBindingPair(const boost::json::value& object, const std::string& key)
{
    return { xjsonGetString(object, key), xjsonGetString(object, key + "_alt1") };
}

std::vector<std::string> kmmReadBindingPair(const boost::json::value& object, const std::string& key,
    const std::string& dflt, const std::string& alternateDflt)
{
    return { xjsonGetString(object, key, dflt), xjsonGetString(object, key + "_alt1", alternateDflt) };
}

std::vector<std::string> kmmReadTextList(const boost::json::value& object, const std::string& key)
{
    return xjsonGetStringVector(object, key);
}

std::vector<std::string> kmmReadTextList(
    const boost::json::value& object, const std::string& key, const std::vector<std::string>& dflt)
{
    return xjsonGetStringVector(object, key, dflt);
}

// Starts from codes, so the KmmFace supplies the text for all kinds of keys, not just punctuation.
// Without one the internal names are joined.
std::string kmmKeyCodesDisplayText(const std::vector<int32_t>& codes)
{
    KmmFace* face = kmmFace();
    std::string text;
    for (int32_t code : codes) {
        if (!text.empty())
            text += " + ";
        text += face ? face->keyDisplayName(code) : uiKeyCodeToName(code);
    }
    return text;
}
