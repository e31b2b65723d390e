#pragma once
// Checked reads of the macro files' records in their JSON model (MnsFile.h).
// Each logs the record readers' two lines at E under the caller's name and
// line (XJSON_HERE):
//   "<function>: <line>: json value <key>: Not defined"
//   "<function>: <line>: json value <key>: Invalid type <n> expected <word>"
// with the files' type numbers (0 null, 1 bool, 2 number, 3 string, 4 array,
// 5 object), and returns false. A missing or null Optional member returns
// true and leaves out as it was. Any number is a "Double": the files never
// told integers from other numbers.
//
// The lenient forms (asObject, asString, ...) take a value of another kind
// as the empty or default one, for the members the readers never checked.

#include "xpl/Xjson.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <QString>

#include <string>

namespace mnsjson {

inline const boost::json::object& asObject(const boost::json::value& v)
{
    static const boost::json::object none;
    return v.is_object() ? v.get_object() : none;
}

inline const boost::json::array& asArray(const boost::json::value& v)
{
    static const boost::json::array none;
    return v.is_array() ? v.get_array() : none;
}

inline QString asString(const boost::json::value& v)
{
    if (!v.is_string())
        return {};
    return QString::fromUtf8(v.get_string().data(), static_cast<int>(v.get_string().size()));
}

inline bool asBool(const boost::json::value& v) { return v.is_bool() && v.get_bool(); }

// A whole number within the int range, else dflt.
int asInt(const boost::json::value& v, int dflt = 0);

// The member key, or null when it is missing.
inline const boost::json::value& member(const boost::json::object& obj, std::string_view key)
{
    static const boost::json::value none;
    const boost::json::value* v = obj.if_contains(key);
    return v ? *v : none;
}

// The member key as type T: is tells the JSON kind, get converts.
template <typename T, typename Is, typename Get>
bool readAs(const boost::json::object& obj, const char* key, T& out, const XjsonWhere& where, XjsonNeed need,
    const char* expected, Is is, Get get)
{
    const boost::json::value* v = obj.if_contains(key);
    if (!v || v->is_null()) {
        if (need == XjsonNeed::Optional)
            return true;
        xjsonLogNotDefined(where, key);
        return false;
    }
    if (!is(*v)) {
        xjsonLogInvalidType(where, key, xjsonTypeNumber(v), expected);
        return false;
    }
    out = get(*v);
    return true;
}

inline bool readString(const boost::json::object& obj, const char* key, QString& out, const XjsonWhere& where,
    XjsonNeed need = XjsonNeed::Required)
{
    return readAs(
        obj, key, out, where, need, "String", [](const boost::json::value& v) { return v.is_string(); },
        [](const boost::json::value& v) { return asString(v); });
}

inline bool readString(const boost::json::object& obj, const char* key, std::string& out,
    const XjsonWhere& where, XjsonNeed need = XjsonNeed::Required)
{
    return readAs(
        obj, key, out, where, need, "String", [](const boost::json::value& v) { return v.is_string(); },
        [](const boost::json::value& v) { return std::string(v.get_string()); });
}

inline bool readBool(const boost::json::object& obj, const char* key, bool& out, const XjsonWhere& where,
    XjsonNeed need = XjsonNeed::Required)
{
    return readAs(
        obj, key, out, where, need, "Bool", [](const boost::json::value& v) { return v.is_bool(); },
        [](const boost::json::value& v) { return v.get_bool(); });
}

inline bool readDouble(const boost::json::object& obj, const char* key, double& out, const XjsonWhere& where,
    XjsonNeed need = XjsonNeed::Required)
{
    return readAs(
        obj, key, out, where, need, "Double", [](const boost::json::value& v) { return v.is_number(); },
        [](const boost::json::value& v) { return v.to_number<double>(); });
}

// A number taken to the nearest int (halves away from zero), held to the int range.
bool readInt(const boost::json::object& obj, const char* key, int& out, const XjsonWhere& where,
    XjsonNeed need = XjsonNeed::Required);

inline bool readArray(const boost::json::object& obj, const char* key, const boost::json::array*& out,
    const XjsonWhere& where, XjsonNeed need = XjsonNeed::Required)
{
    return readAs(
        obj, key, out, where, need, "Array", [](const boost::json::value& v) { return v.is_array(); },
        [](const boost::json::value& v) { return &v.get_array(); });
}

} // namespace mnsjson
