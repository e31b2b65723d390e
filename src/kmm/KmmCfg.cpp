/*
 * Turns a parsed scheme file into a KmmCfg and back into JSON, and gives schemes deep-copy
 * semantics. Reading goes top down from kmmCfgFromJson through metadata, schemes, images and
 * controls; a wrong shape found by the checks here throws std::invalid_argument, so no half-read
 * cfg is returned. Writing mirrors it from kmmCfgToJson, so a member added to a reader also needs
 * its line in the writer. Values derived while reading (the selected index, the parsed hex
 * numbers, the gamepad flag) are not written but worked out again at the next load.
 */
#include "kmm/KmmCfg.h"

#include "imap/records/ImapControls.h"
#include "kmm/KmmControl.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// The returned reference points into json and lives only as long as it. Some callers drop the
// result and use the call purely as a type check.
const boost::json::object& objectOf(const boost::json::value& json)
{
    if (!json.is_object())
        throw std::invalid_argument("not an object");
    return json.as_object();
}

// A required member, named in the error when it is missing.
const boost::json::value& memberOf(const boost::json::value& json, std::string_view key)
{
    const boost::json::value* member = objectOf(json).if_contains(key);
    if (!member)
        throw std::invalid_argument(fmt::format("missing key {}", key));
    return *member;
}

// A required array member.
const boost::json::array& arrayOf(const boost::json::value& json, std::string_view key)
{
    const boost::json::value& member = memberOf(json, key);
    if (!member.is_array())
        throw std::invalid_argument(fmt::format("{} is no array", key));
    return member.as_array();
}

// "0x" and hexadecimal digits; anything else is 0.
uint32_t parseHex(const std::string& text)
{
    // Scanning stops at the first character that is no hex digit: "0xFF" gives 255 and "0x1Fz"
    // gives 31, while "-1" fails on the literal "0x" and gives 0. A result of 0 therefore does not
    // tell "0x0" from unreadable text.
    unsigned int value = 0;
    return std::sscanf(text.c_str(), "0x%X", &value) == 1 ? value : 0;
}

// A number too large for a double reads as infinite: no coordinate, speed or
// time of a scheme can be one.
void rejectNonFinite(const boost::json::value& json)
{
    // Recurses through arrays and objects, so one infinite number at any depth rejects the whole
    // document. Integers, strings, booleans and null need no check.
    switch (json.kind()) {
    case boost::json::kind::double_:
        if (!std::isfinite(json.get_double()))
            throw std::invalid_argument("number out of range");
        break;
    case boost::json::kind::array:
        for (const boost::json::value& item : json.get_array())
            rejectNonFinite(item);
        break;
    case boost::json::kind::object:
        for (const auto& member : json.get_object())
            rejectNonFinite(member.value());
        break;
    default:
        break;
    }
}

} // namespace

KmmSchemeImage kmmImageFromJson(const boost::json::value& json)
{
    objectOf(json);
    KmmSchemeImage image;
    image.image.name = xjsonGetString(json, "ImageId");
    image.ImageType = xjsonGetString(json, "ImageType");
    image.DetectColor = xjsonGetBool(json, "DetectColor", false);
    image.MatchColor = xjsonGetString(json, "MatchColor", "0x0");
    // The text is kept beside its number because kmmImageToJson writes the text back; code that
    // changes one must change the other. An absent MatchColor becomes "0x0", hence 0.
    image.matchColorValue = parseHex(image.MatchColor);
    image.TextureIndex = static_cast<int32_t>(xjsonGetInt64(json, "TextureIndex", -1));
    image.VertexIndex = static_cast<int32_t>(xjsonGetInt64(json, "VertexIndex", -1));
    image.TextureCoord = xjsonGetFloatVector(json, "TextureCoord", {});
    image.VertexRect = xjsonGetFloatVector(json, "VertexRect", {});
    image.TextureCRC = xjsonGetString(json, "TextureCRC", "-1");
    // The default "-1" has no "0x" prefix, so an image without TextureCRC ends with the value 0,
    // not -1.
    image.textureCrcValue = parseHex(image.TextureCRC);
    return image;
}

KmmScheme kmmSchemeFromJson(const boost::json::value& json)
{
    objectOf(json);
    KmmScheme scheme;
    scheme.Name = xjsonGetString(json, "Name");
    scheme.BuiltIn = xjsonGetBool(json, "BuiltIn");
    scheme.Selected = xjsonGetBool(json, "Selected");
    scheme.IsBookMarked = xjsonGetBool(json, "IsBookMarked", false);
    scheme.IsCategoryVisible = xjsonGetBool(json, "IsCategoryVisible", true);
    scheme.KeyboardLayout = xjsonGetString(json, "KeyboardLayout", "");
    // Images may be absent, but when present must be an array; GameControls is required, though it
    // may be empty.
    if (json.as_object().contains("Images"))
        for (const boost::json::value& image : arrayOf(json, "Images"))
            scheme.images.push_back(kmmImageFromJson(image));
    for (const boost::json::value& item : arrayOf(json, "GameControls")) {
        objectOf(item);
        // An item for which fromJson returns null is left out, so the list holds no null pointer;
        // copying and writing a scheme dereference each control without a check.
        if (std::unique_ptr<KmmControl> control = fromJson(item))
            scheme.controls.push_back(std::move(control));
    }
    // Must follow the loop, since it derives hasGamepadBindings from the controls just read.
    kmmSchemeUpdateKeyInfo(scheme);
    return scheme;
}

KmmCfgMetaData kmmMetaDataFromJson(const boost::json::value& json)
{
    objectOf(json);
    KmmCfgMetaData meta;
    meta.ParserVersion = xjsonGetString(json, "ParserVersion");
    meta.UpdateVersion = xjsonGetString(json, "UpdateVersion", "1");
    meta.UpdateArticleKey = xjsonGetString(json, "UpdateArticleKey", "");
    meta.CloudUpdateTimeUTC = xjsonGetString(json, "CloudUpdateTimeUTC", "");
    return meta;
}

KmmCfg kmmCfgFromJson(const std::string& package, const boost::json::value& root)
{
    objectOf(root);
    // Runs over the whole tree before anything is taken from it, so it also covers members that no
    // reader here looks at.
    rejectNonFinite(root);
    KmmCfg cfg;
    cfg.metaData = kmmMetaDataFromJson(memberOf(root, "MetaData"));
    cfg.package = package;
    const boost::json::array& schemes = arrayOf(root, "ControlSchemes");
    // Checked before the reserve and the parsing, so an oversized file costs neither; a count
    // equal to the limit is accepted.
    if (schemes.size() > KMM_MAX_SCHEMES_PER_FILE)
        throw std::invalid_argument(fmt::format(
            "{} schemes, more than the {} a file may hold", schemes.size(), KMM_MAX_SCHEMES_PER_FILE));
    cfg.schemes.reserve(schemes.size());
    for (const boost::json::value& item : schemes) {
        cfg.schemes.push_back(kmmSchemeFromJson(item));
        // The last flagged scheme wins: flags true, false, true give index 2, and the first scheme
        // still keeps its Selected flag. With no flag set, selectedIndex stays at the default of
        // KmmCfg.
        if (cfg.schemes.back().Selected)
            cfg.selectedIndex = static_cast<int>(cfg.schemes.size()) - 1;
    }
    const boost::json::object& strings = objectOf(memberOf(root, "Strings"));
    for (const auto& [key, value] : strings) {
        // The entry is created before its texts are read, so a key with an empty object is kept
        // and survives a save.
        auto& entry = cfg.strings[std::string(key)];
        for (const auto& [innerKey, text] : objectOf(value)) {
            if (!text.is_string())
                throw std::invalid_argument("not a string");
            entry[std::string(innerKey)] = std::string(text.as_string());
        }
    }
    return cfg;
}

KmmScheme& kmmCfgSelectedScheme(KmmCfg& cfg)
{
    // With nothing selected this throws std::out_of_range: a negative index such as -1 turns into
    // a huge size_t, which at() refuses. The reference is valid only until cfg.schemes is changed
    // or reallocated.
    return cfg.schemes.at(static_cast<size_t>(cfg.selectedIndex));
}

const KmmScheme& kmmCfgSelectedScheme(const KmmCfg& cfg)
{
    return cfg.schemes.at(static_cast<size_t>(cfg.selectedIndex));
}

// Destroys the schemes along with their controls, so references taken from kmmCfgSelectedScheme
// dangle afterwards.
void kmmCfgInit(KmmCfg& cfg) { cfg = KmmCfg {}; }

// ---- Writing ----

boost::json::object kmmMetaDataToJson(const KmmCfgMetaData& meta)
{
    boost::json::object out;
    out["ParserVersion"] = meta.ParserVersion;
    out["UpdateVersion"] = meta.UpdateVersion;
    out["UpdateArticleKey"] = meta.UpdateArticleKey;
    out["CloudUpdateTimeUTC"] = meta.CloudUpdateTimeUTC;
    return out;
}

namespace {

boost::json::array floats(const std::vector<float>& values)
{
    boost::json::array out;
    out.reserve(values.size());
    // Widening to double is exact: 0.1f is stored as about 0.10000000149, and converting that back
    // to float gives the same value.
    for (float v : values)
        out.emplace_back(static_cast<double>(v));
    return out;
}

} // namespace

boost::json::object kmmImageToJson(const KmmSchemeImage& image)
{
    boost::json::object out;
    out["ImageId"] = image.image.name;
    out["ImageType"] = image.ImageType;
    out["DetectColor"] = image.DetectColor;
    out["MatchColor"] = image.MatchColor;
    out["TextureCRC"] = image.TextureCRC;
    out["TextureIndex"] = image.TextureIndex;
    out["VertexIndex"] = image.VertexIndex;
    out["TextureCoord"] = floats(image.TextureCoord);
    out["VertexRect"] = floats(image.VertexRect);
    return out;
}

boost::json::object kmmSchemeToJson(const KmmScheme& scheme)
{
    boost::json::object out;
    out["Name"] = scheme.Name;
    out["BuiltIn"] = scheme.BuiltIn;
    out["Selected"] = scheme.Selected;
    out["IsBookMarked"] = scheme.IsBookMarked;
    out["IsCategoryVisible"] = scheme.IsCategoryVisible;
    out["KeyboardLayout"] = scheme.KeyboardLayout;
    boost::json::array controls;
    controls.reserve(scheme.controls.size());
    for (const auto& control : scheme.controls)
        controls.emplace_back(control->toJson());
    out["GameControls"] = std::move(controls);
    boost::json::array images;
    images.reserve(scheme.images.size());
    for (const KmmSchemeImage& image : scheme.images)
        images.emplace_back(kmmImageToJson(image));
    out["Images"] = std::move(images);
    return out;
}

// Neither package nor selectedIndex is written. The selection survives a save only through the
// Selected flags of the schemes, so code that moves selectedIndex must set the flags as well.
boost::json::object kmmCfgToJson(const KmmCfg& cfg)
{
    boost::json::object out;
    out["MetaData"] = kmmMetaDataToJson(cfg.metaData);
    boost::json::array schemes;
    schemes.reserve(cfg.schemes.size());
    for (const KmmScheme& scheme : cfg.schemes)
        schemes.emplace_back(kmmSchemeToJson(scheme));
    out["ControlSchemes"] = std::move(schemes);
    boost::json::object strings;
    for (const auto& [key, entry] : cfg.strings) {
        boost::json::object texts;
        for (const auto& [innerKey, text] : entry)
            texts[innerKey] = text;
        strings[key] = std::move(texts);
    }
    out["Strings"] = std::move(strings);
    return out;
}

// ---- Copies ----

KmmScheme::KmmScheme() = default;
KmmScheme::~KmmScheme() = default;
// Being noexcept matters: a growing std::vector of schemes would otherwise fall back to the copy
// constructor and clone every control. A move keeps the control objects at their addresses.
KmmScheme::KmmScheme(KmmScheme&&) noexcept = default;
KmmScheme& KmmScheme::operator=(KmmScheme&&) noexcept = default;

// The copy owns its own controls, made with clone(), so editing it leaves the source untouched.
// Members are listed by hand here and in the copy assignment; a new one must be added to both.
KmmScheme::KmmScheme(const KmmScheme& other)
    : Name(other.Name)
    , BuiltIn(other.BuiltIn)
    , Selected(other.Selected)
    , IsBookMarked(other.IsBookMarked)
    , IsCategoryVisible(other.IsCategoryVisible)
    , KeyboardLayout(other.KeyboardLayout)
    , images(other.images)
    , hasGamepadBindings(other.hasGamepadBindings)
{
    controls.reserve(other.controls.size());
    for (const auto& control : other.controls)
        controls.push_back(control->clone());
    kmmSchemeUpdateKeyInfo(*this);
}

KmmScheme& KmmScheme::operator=(const KmmScheme& other)
{
    // Without this check, self-assignment would delete the very controls that are about to be
    // cloned.
    if (this == &other)
        return *this;
    Name = other.Name;
    BuiltIn = other.BuiltIn;
    Selected = other.Selected;
    IsBookMarked = other.IsBookMarked;
    IsCategoryVisible = other.IsCategoryVisible;
    KeyboardLayout = other.KeyboardLayout;
    images = other.images;
    // Taken over before the update below, which never clears the flag; otherwise a true left from
    // the old contents would remain.
    hasGamepadBindings = other.hasGamepadBindings;
    // The loop below appends, so the old controls have to go first.
    kmmDeleteControls(controls);
    for (const auto& control : other.controls)
        controls.push_back(control->clone());
    kmmSchemeUpdateKeyInfo(*this);
    return *this;
}

// ---- Key information ----

namespace {

bool hasAlternate(const ImapKeyList& keys)
{
    // Only the second entry of a key list counts as the gamepad binding. A list with one entry, or
    // whose second entry has an empty text, has none.
    return keys.size() > 1 && !imapKeyComboToString(keys[1]).empty();
}

// Tries the concrete record types in turn, and the first cast that succeeds decides. Any other
// type counts as having no gamepad binding, so a new control type with such keys needs its own
// branch here.
bool hasGamepadBinding(const ImapControl& record)
{
    if (auto* tap = dynamic_cast<const ImapControlTap*>(&record))
        return hasAlternate(tap->Key);
    if (auto* repeat = dynamic_cast<const ImapControlTapRepeat*>(&record))
        return hasAlternate(repeat->Key);
    if (auto* swipe = dynamic_cast<const ImapControlSwipe*>(&record))
        return hasAlternate(swipe->Key);
    // One bound direction or a named stick is enough; the four directions need not all be bound.
    if (auto* dpad = dynamic_cast<const ImapControlDpad*>(&record))
        return hasAlternate(dpad->KeyUp) || hasAlternate(dpad->KeyDown) || hasAlternate(dpad->KeyLeft)
            || hasAlternate(dpad->KeyRight) || !dpad->GamepadStick.empty();
    if (auto* pan = dynamic_cast<const ImapControlPan*>(&record))
        return hasAlternate(pan->KeyStartStop) || hasAlternate(pan->KeySuspend)
            || hasAlternate(pan->KeyLookAround) || !pan->GamepadStick.empty();
    if (auto* skill = dynamic_cast<const ImapControlMOBASkill*>(&record))
        return !skill->GamepadStick.empty() || hasAlternate(skill->KeyActivate)
            || hasAlternate(skill->KeyCancel) || hasAlternate(skill->KeyAutocastToggle);
    return false;
}

} // namespace

// Only ever raises hasGamepadBindings. After a binding or control is removed, the flag must be set
// to false before the call for the result to reflect the remaining controls.
void kmmSchemeUpdateKeyInfo(KmmScheme& scheme)
{
    for (const auto& control : scheme.controls) {
        // Ends the search once one control has a binding, and skips it entirely when the flag was
        // already set, as in a copied scheme.
        if (scheme.hasGamepadBindings)
            return;
        if (control && hasGamepadBinding(*control->imapControl()))
            scheme.hasGamepadBindings = true;
    }
}
