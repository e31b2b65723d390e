#pragma once
// Checked reads of the macro files' Qt JSON records. Each logs the record
// readers' two lines at E under the caller's name and line (XJSON_HERE):
//   "<function>: <line>: json value <key>: Not defined"
//   "<function>: <line>: json value <key>: Invalid type <n> expected <word>"
// with Qt's JSON type numbers (0 null, 1 bool, 2 number, 3 string, 4 array,
// 5 object), and returns false. A missing or null Optional member returns
// true and leaves out as it was.

#include "xpl/Xjson.h"

#include <boost/json.hpp>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <string>

namespace mnsjson {

// A value of the files' JSON model (MnsFile.h) as Qt's: integers as qint64
// (an unsigned one above its range as double), doubles as they are.
inline QJsonValue toQt(const boost::json::value& v)
{
    switch (v.kind()) {
    case boost::json::kind::bool_:
        return v.get_bool();
    case boost::json::kind::int64:
        return static_cast<qint64>(v.get_int64());
    case boost::json::kind::uint64:
        return static_cast<double>(v.get_uint64());
    case boost::json::kind::double_:
        return v.get_double();
    case boost::json::kind::string:
        return QString::fromUtf8(v.get_string().data(), static_cast<int>(v.get_string().size()));
    case boost::json::kind::array: {
        QJsonArray a;
        for (const boost::json::value& e : v.get_array())
            a.append(toQt(e));
        return a;
    }
    case boost::json::kind::object: {
        QJsonObject o;
        for (const boost::json::key_value_pair& m : v.get_object())
            o.insert(QString::fromUtf8(m.key().data(), static_cast<int>(m.key().size())), toQt(m.value()));
        return o;
    }
    case boost::json::kind::null:
        break;
    }
    return QJsonValue::Null;
}

inline QJsonObject toQt(const boost::json::object& o) { return toQt(boost::json::value(o)).toObject(); }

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
