#pragma once
// Inside the engine only: the field visitors of the control records. Each
// record class lists its fields once, in table order, in a static template
//
//   template <class Self, class Fields> void ImapControlTap::fields(Self& self, Fields& f)
//   {
//       f.position("X", self.X);        // required, 0 to 100
//       f.keys("Key", self.Key);
//   }
//
// which the reader (JSON constructor), the writer (toJson) and the default
// constructor run with their own visitor. A type whose writer needs another
// key order or conditional keys writes its toJson by hand instead.

#include "imap/records/ImapControls.h"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Reads each field from a control object by the rules of ImapControls.h.
class ImapFieldReader {
public:
    explicit ImapFieldReader(const boost::json::value& json)
        : m_json(json)
    {
    }
    void number(const char* key, double& out);
    void number(const char* key, double& out, double dflt);
    // A place on the screen: a number from 0 to 100 (percent of the display).
    void position(const char* key, double& out);
    void position(const char* key, double& out, double dflt);
    void integer(const char* key, int32_t& out, int32_t dflt);
    void boolean(const char* key, bool& out, bool dflt);
    void text(const char* key, std::string& out, const char* dflt);
    void keys(const char* name, ImapKeyList& out);
    // A key field whose writer leaves out the alternate ("_alt1"): read as
    // any key field.
    void primaryKeys(const char* name, ImapKeyList& out) { keys(name, out); }
    void texts(const char* key, std::vector<std::string>& out);
    void numbers(const char* key, std::vector<double>& out);
    void swipes(const char* key, std::vector<ImapSmartScrollSwipe>& out);
    // A field that is written but never read.
    void unread(const char*, int32_t&) { }

private:
    const boost::json::value& m_json;
};

// Writes each field into a JSON object; defaults play no part.
class ImapFieldWriter {
public:
    explicit ImapFieldWriter(boost::json::object& out)
        : m_out(out)
    {
    }
    void number(const char* key, double value, double = 0);
    void position(const char* key, double value, double = 0) { number(key, value); }
    void integer(const char* key, int32_t value, int32_t = 0);
    void boolean(const char* key, bool value, bool = false);
    void text(const char* key, const std::string& value, const char* = nullptr);
    void keys(const char* name, const ImapKeyList& value);
    void primaryKeys(const char* name, const ImapKeyList& value);
    void texts(const char* key, const std::vector<std::string>& value);
    void numbers(const char* key, const std::vector<double>& value);
    void swipes(const char* key, const std::vector<ImapSmartScrollSwipe>& value);
    void unread(const char* key, int32_t value) { integer(key, value); }

private:
    boost::json::object& m_out;
};

// Gives the key fields of a new record their reading default, the parse of
// two empty texts; every other field keeps its initial value.
class ImapFieldKeyDefaults {
public:
    template <class... Any> void number(Any&&...) { }
    template <class... Any> void position(Any&&...) { }
    template <class... Any> void integer(Any&&...) { }
    template <class... Any> void boolean(Any&&...) { }
    template <class... Any> void text(Any&&...) { }
    template <class... Any> void texts(Any&&...) { }
    template <class... Any> void numbers(Any&&...) { }
    template <class... Any> void swipes(Any&&...) { }
    template <class... Any> void unread(Any&&...) { }
    void keys(const char*, ImapKeyList& out);
    void primaryKeys(const char* name, ImapKeyList& out) { keys(name, out); }
};

// The three uses of a record's field list.
template <class T> void imapReadFields(T& self, const boost::json::value& json)
{
    ImapFieldReader reader(json);
    T::fields(self, reader);
}

template <class T> void imapWriteFields(const T& self, boost::json::object& out)
{
    self.ImapControl::toJson(out);
    ImapFieldWriter writer(out);
    T::fields(self, writer);
}

template <class T> void imapDefaultKeys(T& self)
{
    ImapFieldKeyDefaults defaults;
    T::fields(self, defaults);
}
