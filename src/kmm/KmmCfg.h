#pragma once
// A package's scheme file in memory: its control schemes, each a list of
// control wrappers (KmmControl.h) and the images it asks image detection for,
// and the file's metadata and text table. Plain values without locks; the
// key-mapping core keeps the active one under its mutex.
//
// Reading follows the file format strictly: a missing required key, a key of
// the wrong JSON kind or an entry that is no object throws (the JSON layer's
// std::out_of_range, std::invalid_argument or XjsonParseError), and the caller
// rejects the whole file. A control of an unknown "Type" is logged ("Ignoring
// unknown Control type {}") and skipped. Keys the format does not name are
// ignored and not written back.
//
// Writing (kmmCfgToJson) puts every member of the format in its fixed order;
// xjsonWriteToFile turns it into the file's text.
//
// Copies are deep: a copied scheme or cfg holds clones of the source's
// controls and shares nothing with it.

#include "imgd/Imgd.h"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class KmmControl;

// One image of a scheme (or of an effect events file). ImageId is also the
// engine's tag name. The texts are kept as read and written back; the
// numbers are parsed from them ("0x" and hexadecimal digits, else 0).
struct KmmSchemeImage : ImgdTrackedImage {
    std::string MatchColor = "0x0";
    std::string TextureCRC = "-1";
};

struct KmmScheme {
    KmmScheme();
    ~KmmScheme();
    // Deep copies: the controls are clones, the key information recomputed.
    KmmScheme(const KmmScheme& other);
    KmmScheme& operator=(const KmmScheme& other);
    KmmScheme(KmmScheme&&) noexcept;
    KmmScheme& operator=(KmmScheme&&) noexcept;

    std::string Name;
    bool BuiltIn = false;
    bool Selected = false;
    bool IsBookMarked = false;
    bool IsCategoryVisible = true;
    std::string KeyboardLayout;
    std::vector<KmmSchemeImage> images;
    std::vector<std::unique_ptr<KmmControl>> controls; // file order; unknown types left out
    bool hasGamepadBindings = false; // kmmSchemeUpdateKeyInfo; not in the file
};

struct KmmCfgMetaData {
    std::string ParserVersion;
    std::string UpdateVersion = "1";
    std::string UpdateArticleKey;
    std::string CloudUpdateTimeUTC; // "yyyy-MM-dd HH:mm:ss", UTC
};

struct KmmCfg {
    KmmCfgMetaData metaData;
    std::vector<KmmScheme> schemes;
    std::map<std::string, std::map<std::string, std::string>> strings;
    std::string package; // not in the file: the reader's caller names it
    bool valid = true;
    int32_t selectedIndex = -1; // the last scheme whose "Selected" is true; -1 none
};

// An empty record: no schemes, valid, nothing selected.
void kmmCfgInit(KmmCfg& cfg);

// The most schemes one file may hold (a game ships a handful; the cloud's
// and an imported file's are held to it): a file with more is refused whole.
inline constexpr size_t KMM_MAX_SCHEMES_PER_FILE = 1000;

// A scheme file's parsed root for package; throws as described above (also
// for more than KMM_MAX_SCHEMES_PER_FILE schemes).
KmmCfg kmmCfgFromJson(const std::string& package, const boost::json::value& root);
KmmCfgMetaData kmmMetaDataFromJson(const boost::json::value& json);
KmmScheme kmmSchemeFromJson(const boost::json::value& json);
KmmSchemeImage kmmImageFromJson(const boost::json::value& json);

// The file's root object; members in the format's order, "Strings" sorted.
boost::json::object kmmCfgToJson(const KmmCfg& cfg);
boost::json::object kmmMetaDataToJson(const KmmCfgMetaData& metaData);
boost::json::object kmmSchemeToJson(const KmmScheme& scheme);
boost::json::object kmmImageToJson(const KmmSchemeImage& image);

// The selected scheme; selectedIndex must not be -1.
KmmScheme& kmmCfgSelectedScheme(KmmCfg& cfg);
const KmmScheme& kmmCfgSelectedScheme(const KmmCfg& cfg);

// Sets hasGamepadBindings when a control of the scheme has a gamepad binding
// (an alternate key of Tap, TapRepeat, Swipe, Dpad, Pan, MOBASkill, or a
// gamepad stick of the last three); never clears it.
void kmmSchemeUpdateKeyInfo(KmmScheme& scheme);
