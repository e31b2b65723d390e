#include "ui/input/UiKeys.h"
#include "ui/keys/UiKeyboard.h"

#include "xwin/Xwin.h"

#include <QCoreApplication>

#include <algorithm>
#include <initializer_list>

namespace {

bool isOneOf(const std::string& name, std::initializer_list<const char*> list)
{
    return std::any_of(list.begin(), list.end(), [&](const char* n) { return name == n; });
}

} // namespace

std::string uiKeyDisplayName(int code)
{
    const std::string& name = uiKeyCodeToName(code);
    if (code >= 117 && code <= 129) // "Oem1" .. "OemBackSlash"
        return uiKeyCodeToChar(code);
    if (isOneOf(name,
            { "Backspace", "Clear", "Enter", "Pause", "CapsLock", "Space", "PgUp", "PgDn", "End", "Home",
                "Left", "Up", "Right", "Down", "Select", "Print", "Execute", "Snapshot", "Insert", "Delete",
                "Help", "Sleep", "Mul", "Add", "Separator", "Sub", "Decimal" })) {
        const char* source = name == "Delete" ? "Delete key" : name.c_str();
        return QCoreApplication::translate("QObject", source).toStdString();
    }
    return name;
}

std::string uiKeyCodeToChar(int code)
{
    const uint32_t vk = uiKeyCodeToVk(code);
    return vk ? xwinVkToText(vk) : std::string();
}
