#pragma once
// A package's scheme file in memory: its control schemes, each a list of
// controls (the engine's records, ImapControls.h, inside the manager's control
// objects) and the images it asks image detection for. Plain values without
// locks; the key-mapping core keeps the active one under its mutex.
//
// Reading follows the file format strictly: a missing required key, a key of
// the wrong JSON kind or an entry that is no object throws (the JSON layer's
// std::out_of_range, std::invalid_argument or XjsonParseError), and the caller
// rejects the whole file. A control of a type the engine does not know is
// logged ("Ignoring unknown Control type {}") and skipped.

#include "imap/ImapTypes.h"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ImapControl;

// One control of a scheme: the engine's record of its type, owned, and the
// guidance texts the file keeps for every control.
class KmmControl {
public:
    KmmControl(std::string_view type, std::unique_ptr<ImapControl> record);
    virtual ~KmmControl();
    KmmControl(const KmmControl&) = delete;
    KmmControl& operator=(const KmmControl&) = delete;

    // The "Type" of the file ("Tap", "Zoom", ...).
    const std::string& type() const { return m_type; }
    // The embedded record; it lives as long as the control.
    ImapControl* imapControl() const { return m_record.get(); }

    std::string GuidanceCategory;
    std::map<std::string, std::string> Guidance;

private:
    std::string m_type;
    std::unique_ptr<ImapControl> m_record;
};

// The Zoom control keeps three keys of its own besides its record.
class KmmControlZoom final : public KmmControl {
public:
    using KmmControl::KmmControl;
    double Amplitude = 20;
    double Acceleration = 1;
    std::string KeyWheel;
};

// One image of a scheme. image is the engine's view of it (its name is
// "ImageId"; image detection moves its position, 50, 50 until found).
struct KmmSchemeImage {
    ImapImage image { {}, 50.0, 50.0 };
    std::string ImageType;
    bool DetectColor = false;
    std::string MatchColor = "0x0";
    uint32_t matchColorValue = 0;
    int32_t TextureIndex = -1;
    int32_t VertexIndex = -1;
    std::vector<float> TextureCoord;
    std::vector<float> VertexRect;
    std::string TextureCRC = "-1";
    uint32_t textureCrcValue = 0;
    bool isTag = false; // a coordinate expression of the active scheme names it
};

struct KmmScheme {
    std::string Name;
    bool BuiltIn = false;
    bool Selected = false;
    bool IsBookMarked = false;
    bool IsCategoryVisible = true;
    std::string KeyboardLayout;
    std::vector<KmmSchemeImage> images;
    std::vector<std::unique_ptr<KmmControl>> controls; // file order; unknown types left out
};

struct KmmMetaData {
    std::string ParserVersion;
    std::string UpdateVersion = "1";
    std::string UpdateArticleKey;
    std::string CloudUpdateTimeUTC;
};

struct KmmCfg {
    KmmMetaData metaData;
    std::vector<KmmScheme> schemes;
    std::map<std::string, std::map<std::string, std::string>> strings;
    std::string package;
    bool valid = true;
    int selectedIndex = -1; // the last scheme whose "Selected" is true; -1 none
};

// The control factory: the control of an object of "GameControls" by its
// "Type" (required); null, logged, for a type the engine does not know.
std::unique_ptr<KmmControl> fromJson(const boost::json::value& json);
// A scheme file's parsed root for package; throws as described above.
KmmCfg kmmCfgFromJson(const std::string& package, const boost::json::value& root);
KmmScheme kmmSchemeFromJson(const boost::json::value& json);
KmmSchemeImage kmmImageFromJson(const boost::json::value& json);
// The selected scheme; selectedIndex must not be -1.
KmmScheme& kmmCfgSelectedScheme(KmmCfg& cfg);
