#pragma once
// Checked reads of the macro files' Qt JSON records. Each logs the record
// readers' two lines at E under the caller's name and line (XJSON_HERE):
//   "<function>: <line>: json value <key>: Not defined"
//   "<function>: <line>: json value <key>: Invalid type <n> expected <word>"
// with Qt's JSON type numbers (0 null, 1 bool, 2 number, 3 string, 4 array,
// 5 object), and returns false. A missing or null Optional member returns
// true and leaves out as it was.

#include "xpl/Xjson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <string>

namespace mnsjson {

// The member key as type T: is tells the JSON type, get converts.
template <typename T, typename Is, typename Get>
bool readAs(const QJsonObject& obj, const char* key, T& out, const XjsonWhere& where, XjsonNeed need,
    const char* expected, Is is, Get get)
{
    const QJsonValue v = obj.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        if (need == XjsonNeed::Optional)
            return true;
        xjsonLogNotDefined(where, key);
        return false;
    }
    if (!is(v)) {
        xjsonLogInvalidType(where, key, static_cast<int>(v.type()), expected);
        return false;
    }
    out = get(v);
    return true;
}

inline bool readString(const QJsonObject& obj, const char* key, QString& out, const XjsonWhere& where,
    XjsonNeed need = XjsonNeed::Required)
{
    return readAs(
        obj, key, out, where, need, "String", [](const QJsonValue& v) { return v.isString(); },
        [](const QJsonValue& v) { return v.toString(); });
}

inline bool readBool(const QJsonObject& obj, const char* key, bool& out, const XjsonWhere& where,
    XjsonNeed need = XjsonNeed::Required)
{
    return readAs(
        obj, key, out, where, need, "Bool", [](const QJsonValue& v) { return v.isBool(); },
        [](const QJsonValue& v) { return v.toBool(); });
}

inline bool readDouble(const QJsonObject& obj, const char* key, double& out, const XjsonWhere& where,
    XjsonNeed need = XjsonNeed::Required)
{
    return readAs(
        obj, key, out, where, need, "Double", [](const QJsonValue& v) { return v.isDouble(); },
        [](const QJsonValue& v) { return v.toDouble(); });
}

// A number taken to the nearest int (halves away from zero), held to the int range.
bool readInt(const QJsonObject& obj, const char* key, int& out, const XjsonWhere& where,
    XjsonNeed need = XjsonNeed::Required);

inline bool readArray(const QJsonObject& obj, const char* key, QJsonArray& out, const XjsonWhere& where,
    XjsonNeed need = XjsonNeed::Required)
{
    return readAs(
        obj, key, out, where, need, "Array", [](const QJsonValue& v) { return v.isArray(); },
        [](const QJsonValue& v) { return v.toArray(); });
}

} // namespace mnsjson
