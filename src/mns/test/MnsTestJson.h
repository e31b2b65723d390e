#pragma once
// The files' JSON model (MnsFile.h) beside Qt's in the tests: Qt's reader
// and writer stand as an independent view of the bytes the macro code reads
// and writes.

#include "mns/MnsFile.h"

#include <boost/json.hpp>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <string_view>

// A value as Qt's with its kind kept: integers as qint64 (an unsigned one
// above that range as double), doubles as they are.
inline QJsonValue mnsTestQt(const boost::json::value& v)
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
            a.append(mnsTestQt(e));
        return a;
    }
    case boost::json::kind::object: {
        QJsonObject o;
        for (const boost::json::key_value_pair& m : v.get_object())
            o.insert(
                QString::fromUtf8(m.key().data(), static_cast<int>(m.key().size())), mnsTestQt(m.value()));
        return o;
    }
    case boost::json::kind::null:
        break;
    }
    return QJsonValue::Null;
}

inline QJsonObject mnsTestQt(const boost::json::object& o)
{
    return mnsTestQt(boost::json::value(o)).toObject();
}

// The object of a document's text; empty when the text is no object.
inline boost::json::object mnsTestParse(std::string_view text)
{
    boost::json::value v;
    mnsFileParse(text, v);
    return v.is_object() ? v.get_object() : boost::json::object {};
}
