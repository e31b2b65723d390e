#include "plr/rec/PlrPortalReply.h"

#include "xpl/Xexception.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"

#include <boost/json.hpp>

#include <exception>

namespace {

const boost::json::object& asObject(const boost::json::value& reply)
{
    if (!reply.is_object())
        throw XjsonParseError("the reply is not a JSON object");
    return reply.as_object();
}

[[noreturn]] void wrongKind(std::string_view key, const char* kind)
{
    throw XjsonParseError("\"" + std::string(key) + "\" is not " + kind);
}

[[noreturn]] void missing(std::string_view key) { throw XjsonParseError("no \"" + std::string(key) + "\""); }

} // namespace

boost::json::value plrPortalParse(const std::string& body)
{
    boost::system::error_code ec;
    boost::json::value v = xjsonParse(body, ec);
    if (ec)
        throw XjsonParseError("the reply is not JSON: " + ec.message());
    return v;
}

bool plrPortalHas(const boost::json::value& reply, std::string_view key)
{
    return asObject(reply).contains(key);
}

std::string plrPortalString(const boost::json::value& reply, std::string_view key)
{
    const boost::json::value* v = asObject(reply).if_contains(key);
    if (!v)
        missing(key);
    if (!v->is_string())
        wrongKind(key, "a string");
    return std::string(v->as_string());
}

std::string plrPortalString(const boost::json::value& reply, std::string_view key, const std::string& dflt)
{
    return asObject(reply).contains(key) ? plrPortalString(reply, key) : dflt;
}

bool plrPortalBool(const boost::json::value& reply, std::string_view key)
{
    const boost::json::value* v = asObject(reply).if_contains(key);
    if (!v)
        missing(key);
    if (!v->is_bool())
        wrongKind(key, "a boolean");
    return v->as_bool();
}

bool plrPortalBool(const boost::json::value& reply, std::string_view key, bool dflt)
{
    return asObject(reply).contains(key) ? plrPortalBool(reply, key) : dflt;
}

const boost::json::object& plrPortalObject(const boost::json::value& reply, std::string_view key)
{
    const boost::json::value* v = asObject(reply).if_contains(key);
    if (!v)
        missing(key);
    if (!v->is_object())
        wrongKind(key, "an object");
    return v->as_object();
}

const boost::json::array& plrPortalArray(const boost::json::value& reply, std::string_view key)
{
    const boost::json::value* v = asObject(reply).if_contains(key);
    if (!v)
        missing(key);
    if (!v->is_array())
        wrongKind(key, "an array");
    return v->as_array();
}

bool plrReadPortalReply(const char* failureText, const std::function<void()>& read)
{
    try {
        read();
        return true;
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "{} exc {}", failureText, e.what());
        return false;
    }
}
