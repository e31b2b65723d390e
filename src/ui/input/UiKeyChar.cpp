// What a key types, for the keyboard layout in use. Until the host keyboard
// layer asks the window system for its layout, this is the US layout.

#include "ui/input/UiKeys.h"

std::string uiKeyCodeToChar(int code)
{
    if (code == 20)
        return " ";
    if (code >= 36 && code <= 45) // "0" .. "9"
        return std::string(1, static_cast<char>('0' + code - 36));
    if (code >= 46 && code <= 71) // "A" .. "Z" type lower case
        return std::string(1, static_cast<char>('a' + code - 46));
    if (code >= 75 && code <= 84) // "Num0" .. "Num9"
        return std::string(1, static_cast<char>('0' + code - 75));
    // "Mul" .. "Div", then "Oem1" .. "OemBackSlash"; "Separator" and "Oem8"
    // type nothing on this layout.
    static const char* const kFrom85[] = { "*", "+", "", "-", ".", "/" };
    static const char* const kFrom117[]
        = { ";", "=", ",", "-", ".", "/", "`", "[", "\\", "]", "'", "", "\\" };
    if (code >= 85 && code <= 90)
        return kFrom85[code - 85];
    if (code >= 117 && code <= 129)
        return kFrom117[code - 117];
    return "";
}
