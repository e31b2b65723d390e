/*
 * Builds control wrappers from scheme-file objects or from defaults, and writes them back as JSON.
 * Both ways of building look the type name up in one table, whose entries hold a reading and a
 * creating function for each wrapper class. Writing is shared: KmmControl::toJson sets the common
 * members and calls the embedded record and the class's own hook for the rest.
 */
#include "kmm/KmmControl.h"

#include "kmm/KmmQtText.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <boost/json.hpp>

#include <type_traits>

namespace {

// How a type's wrapper is made: from a control object, and new.
struct Factory {
    std::unique_ptr<KmmControl> (*read)(const boost::json::value&);
    std::unique_ptr<KmmControl> (*create)();
};

template <class W> Factory make()
{
    return {
        [](const boost::json::value& json) -> std::unique_ptr<KmmControl> {
            return std::make_unique<W>(json);
        },
        []() -> std::unique_ptr<KmmControl> {
            // The test must be made at compile time: make_unique<W>() would not compile for the
            // classes whose default constructor is deleted.
            if constexpr (std::is_default_constructible_v<W>)
                return std::make_unique<W>();
            else
                return nullptr;
        },
    };
}

// The 24 types in the order their classes are declared.
const std::map<std::string_view, Factory>& factories()
{
    // Built on the first call and unchanged afterwards. The keys are views and own no text, which
    // works because string literals live as long as the program.
    static const std::map<std::string_view, Factory> table {
        { "Tap", make<KmmControlTap>() },
        { "TapRepeat", make<KmmControlTapRepeat>() },
        { "Dpad", make<KmmControlDpad>() },
        { "Pan", make<KmmControlPan>() },
        { "Rotate", make<KmmControlRotate>() },
        { "EdgeScroll", make<KmmControlEdgeScroll>() },
        { "Swipe", make<KmmControlSwipe>() },
        { "Scroll", make<KmmControlScroll>() },
        { "State", make<KmmControlState>() },
        { "Script", make<KmmControlScript>() },
        { "MouseZoom", make<KmmControlMouseZoom>() },
        { "Tilt", make<KmmControlTilt>() },
        { "MOBASkill", make<KmmControlMOBASkill>() },
        { "MOBADpad", make<KmmControlMOBADpad>() },
        { "FreeLook", make<KmmControlFreeLook>() },
        { "Zoom", make<KmmControlZoom>() },
        { "SendOriginalKeys", make<KmmControlSendOriginalKeys>() },
        { "DontForwardKeys", make<KmmControlDontForwardKeys>() },
        { "Alias", make<KmmControlAlias>() },
        { "Callback", make<KmmControlCallback>() },
        { "LockCursor", make<KmmControlLockCursor>() },
        { "NativeCursor", make<KmmControlNativeCursor>() },
        { "GenericSwipe", make<KmmControlGenericSwipe>() },
        { "SmartScroll", make<KmmControlSmartScroll>() },
    };
    return table;
}

QString qstring(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

} // namespace

KmmControl::KmmControl(const boost::json::value& json)
    : GuidanceCategory(qstring(xjsonGetString(json, "GuidanceCategory", "")))
    , Guidance(xjsonGetStringMap(json, "Guidance", {}))
{
}

KmmControl::~KmmControl() = default;

// Goes through the virtual imapControl(), so it must not be called from KmmControl's constructor
// or destructor, where that is still pure virtual.
std::string_view KmmControl::typeName() const { return imapControlTypeName(*imapControl()); }

// The order of the steps is the order in the file, as the JSON object keeps insertion order. A
// name set twice keeps its first place and takes the last value.
boost::json::object KmmControl::toJson() const
{
    boost::json::object out;
    const std::string type(typeName());
    out["$type"] = type + ", Kestrabox";
    out["Type"] = type;
    imapControl()->toJson(out);
    ownMembersToJson(out);
    out["GuidanceCategory"] = kmmUtf8(GuidanceCategory);
    boost::json::object guidance;
    for (const auto& [key, text] : Guidance)
        guidance[key] = text;
    out["Guidance"] = std::move(guidance);
    return out;
}

// The defaults match the member initialisers in the class, so a control read without these keys
// equals a new one in them.
KmmControlZoom::KmmControlZoom(const boost::json::value& json)
    : KmmControlOf(json)
    , Amplitude(xjsonGetDouble(json, "Amplitude", 20))
    , Acceleration(xjsonGetDouble(json, "Acceleration", 1))
    , KeyWheel(qstring(xjsonGetString(json, "KeyWheel", "")))
{
}

void KmmControlZoom::ownMembersToJson(boost::json::object& out) const
{
    // Written even at their defaults: a control read without "Amplitude" is saved with 20.
    out["KeyWheel"] = kmmUtf8(KeyWheel);
    out["Amplitude"] = Amplitude;
    out["Acceleration"] = Acceleration;
}

// The list owns its wrappers, so record pointers taken from imapControl() dangle after this.
void kmmDeleteControls(KmmControlList& controls) { controls.clear(); }

std::unique_ptr<KmmControl> fromJson(const boost::json::value& json)
{
    const std::string type = xjsonGetString(json, "Type");
    const auto& table = factories();
    const auto it = table.find(type);
    if (it == table.end()) {
        XLOGE(XLOG_MOD_KMM, "Ignoring unknown Control type {}", xlogEscape(type));
        return nullptr;
    }
    return it->second.read(json);
}

std::unique_ptr<KmmControl> kmmNewControl(std::string_view type)
{
    const auto& table = factories();
    const auto it = table.find(type);
    // Null can mean an unknown type or one without a default; the caller cannot tell which.
    return it == table.end() ? nullptr : it->second.create();
}
