#pragma once
// Small value types shared by the engine, its control records and runtimes.

#include "imgd/ImgdImage.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Internal key codes (ui/keys/UiKeyCodes.h) that must all be held together.
using ImapKeyCombo = std::vector<int32_t>;
// A key field of a control: always two combinations, the primary first and
// the alternate ("_alt1") second; either may be empty.
using ImapKeyList = std::vector<ImapKeyCombo>;

// A position in percent of the guest display.
struct ImapPos {
    double x = 0;
    double y = 0;
    bool operator==(const ImapPos&) const = default;
};

// Tag name (case-sensitive) -> the position it was activated or reported at.
using ImapTagSet = std::unordered_map<std::string, ImapPos>;

// One image name of a coordinate expression and the offset that follows it.
struct ImapAnchor {
    std::string name;
    double offset = 0;
    bool operator==(const ImapAnchor&) const = default;
};
using ImapAnchorList = std::vector<ImapAnchor>;

// What the engine reads of an image record of the active scheme (name, x, y
// in percent); the key-mapping manager owns the records and keeps them until
// the next activation. Image detection moves x and y.
using ImapImage = ImgdImage;
