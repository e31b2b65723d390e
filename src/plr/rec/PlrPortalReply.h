#pragma once
// Reading the JSON replies of the video and account services.
//
// A reply handler parses the body once and reads its members; any failure
// throws XjsonParseError with a text that names the member, and the handler
// catches it in one place (plrReadPortalReply) and logs it, so that nothing
// it would have changed after the failing read is changed.
//
//   plrReadPortalReply("Failed to parse zintra channel handle.", [&] {
//       const boost::json::value reply = plrPortalParse(body);
//       handle = plrPortalString(reply, "channelHandle", "");
//   });
//
// A body that is not a JSON object parses; reading a member from it fails.
// A member read with a default takes it when the member is missing and fails
// when it has another type; a required member fails when it is missing or of
// another type. JSON null counts as a value of another type.

#include <boost/json/value.hpp>

#include <functional>
#include <string>
#include <string_view>

// The HTTP status of a request whose token has expired.
inline constexpr int PLR_HTTP_UNAUTHORIZED = 401;

// The body as JSON; text that is not JSON throws XjsonParseError.
boost::json::value plrPortalParse(const std::string& body);

// Whether the reply (an object, else XjsonParseError) has the member.
bool plrPortalHas(const boost::json::value& reply, std::string_view key);

std::string plrPortalString(const boost::json::value& reply, std::string_view key);
std::string plrPortalString(const boost::json::value& reply, std::string_view key, const std::string& dflt);
bool plrPortalBool(const boost::json::value& reply, std::string_view key);
bool plrPortalBool(const boost::json::value& reply, std::string_view key, bool dflt);
// A required member of that kind.
const boost::json::object& plrPortalObject(const boost::json::value& reply, std::string_view key);
const boost::json::array& plrPortalArray(const boost::json::value& reply, std::string_view key);

// Runs read; an exception it throws is logged at error level under "PLR" as
// failureText + " exc " + its text (failureText like "Failed to parse
// GetZintraVideoList."), and the answer is false. True when read returned.
bool plrReadPortalReply(const char* failureText, const std::function<void()>& read);
