#include "kmm/KmmCfg.h"

#include "imap/ImapControl.h"
#include "imap/ImapControls.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>

namespace {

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
    unsigned int value = 0;
    return std::sscanf(text.c_str(), "0x%X", &value) == 1 ? value : 0;
}

} // namespace

KmmControl::KmmControl(std::string_view type, std::unique_ptr<ImapControl> record)
    : m_type(type)
    , m_record(std::move(record))
{
}

KmmControl::~KmmControl() = default;

std::unique_ptr<KmmControl> fromJson(const boost::json::value& json)
{
    const std::string type = xjsonGetString(json, "Type");
    std::string category = xjsonGetString(json, "GuidanceCategory", "");
    std::map<std::string, std::string> guidance = xjsonGetStringMap(json, "Guidance", {});
    std::unique_ptr<ImapControl> record = imapReadControl(type, json);
    if (!record) {
        XLOGE(XLOG_MOD_KMM, "Ignoring unknown Control type {}", xlogEscape(type));
        return nullptr;
    }
    std::unique_ptr<KmmControl> control;
    if (type == "Zoom") {
        auto zoom = std::make_unique<KmmControlZoom>(type, std::move(record));
        zoom->Amplitude = xjsonGetDouble(json, "Amplitude", 20);
        zoom->Acceleration = xjsonGetDouble(json, "Acceleration", 1);
        zoom->KeyWheel = xjsonGetString(json, "KeyWheel", "");
        control = std::move(zoom);
    } else {
        control = std::make_unique<KmmControl>(type, std::move(record));
    }
    control->GuidanceCategory = std::move(category);
    control->Guidance = std::move(guidance);
    return control;
}

KmmSchemeImage kmmImageFromJson(const boost::json::value& json)
{
    objectOf(json);
    KmmSchemeImage image;
    image.image.name = xjsonGetString(json, "ImageId");
    image.ImageType = xjsonGetString(json, "ImageType");
    image.DetectColor = xjsonGetBool(json, "DetectColor", false);
    image.MatchColor = xjsonGetString(json, "MatchColor", "0x0");
    image.matchColorValue = parseHex(image.MatchColor);
    image.TextureIndex = static_cast<int32_t>(xjsonGetInt64(json, "TextureIndex", -1));
    image.VertexIndex = static_cast<int32_t>(xjsonGetInt64(json, "VertexIndex", -1));
    image.TextureCoord = xjsonGetFloatVector(json, "TextureCoord", {});
    image.VertexRect = xjsonGetFloatVector(json, "VertexRect", {});
    image.TextureCRC = xjsonGetString(json, "TextureCRC", "-1");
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
    if (json.as_object().contains("Images"))
        for (const boost::json::value& image : arrayOf(json, "Images"))
            scheme.images.push_back(kmmImageFromJson(image));
    for (const boost::json::value& item : arrayOf(json, "GameControls")) {
        objectOf(item);
        if (std::unique_ptr<KmmControl> control = fromJson(item))
            scheme.controls.push_back(std::move(control));
    }
    return scheme;
}

KmmCfg kmmCfgFromJson(const std::string& package, const boost::json::value& root)
{
    objectOf(root);
    KmmCfg cfg;
    const boost::json::value& meta = memberOf(root, "MetaData");
    objectOf(meta);
    cfg.metaData.ParserVersion = xjsonGetString(meta, "ParserVersion");
    cfg.metaData.UpdateVersion = xjsonGetString(meta, "UpdateVersion", "1");
    cfg.metaData.UpdateArticleKey = xjsonGetString(meta, "UpdateArticleKey", "");
    cfg.metaData.CloudUpdateTimeUTC = xjsonGetString(meta, "CloudUpdateTimeUTC", "");
    cfg.package = package;
    for (const boost::json::value& item : arrayOf(root, "ControlSchemes")) {
        cfg.schemes.push_back(kmmSchemeFromJson(item));
        if (cfg.schemes.back().Selected)
            cfg.selectedIndex = static_cast<int>(cfg.schemes.size()) - 1;
    }
    const boost::json::object& strings = objectOf(memberOf(root, "Strings"));
    for (const auto& [key, value] : strings) {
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
    return cfg.schemes.at(static_cast<size_t>(cfg.selectedIndex));
}
