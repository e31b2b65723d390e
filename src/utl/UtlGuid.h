#pragma once
// A 16-byte UUID in the layout of the system's GUID structure: one 32-bit,
// two 16-bit fields and 8 bytes. Its text form is 36 characters of lower-case
// hex with hyphens and no braces: "data1-data2-data3-data4[0..1]-data4[2..7]".
// Functions that make, print and parse it are in utl/UtlUuid.h.

#include <cstdint>

struct UtlGuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    bool operator==(const UtlGuid&) const = default;
};
static_assert(sizeof(UtlGuid) == 16);
