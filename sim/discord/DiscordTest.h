#pragma once
// Test control of the presence library stand-in (libdiscord_game_sdk.so),
// through two files of the root's run folder, so that tests and the real
// player see the same thing:
//
//   run/discord/calls.log   one JSON object a line for each request the
//                           library was asked: {"op":"create","version":2,
//                           "clientId":N,"flags":1}, {"op":"update",
//                           "type":0,"details":..,"state":..,"largeImage":..,
//                           "largeText":..,"smallImage":..,"smallText":..,
//                           "start":N}, {"op":"clear"}, {"op":"destroy"}
//   run/discord/script.json {"create": N, "update": N}: the results the
//                           next creations and updates answer (0 when absent)

#include "xpl/Xroot.h"

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

inline std::filesystem::path discordTestDir() { return xplRunSubDir("discord"); }
inline std::filesystem::path discordTestCallsPath() { return discordTestDir() / "calls.log"; }
inline std::filesystem::path discordTestScriptPath() { return discordTestDir() / "script.json"; }

// The requests recorded so far, oldest first.
inline std::vector<boost::json::object> discordTestCalls()
{
    std::vector<boost::json::object> out;
    std::ifstream in(discordTestCallsPath());
    std::string line;
    while (std::getline(in, line)) {
        boost::system::error_code ec;
        boost::json::value v = boost::json::parse(line, ec);
        if (!ec && v.is_object())
            out.push_back(v.as_object());
    }
    return out;
}

// The requests of one kind ("create", "update", "clear", "destroy").
inline std::vector<boost::json::object> discordTestCalls(const std::string& op)
{
    std::vector<boost::json::object> out;
    for (boost::json::object& o : discordTestCalls()) {
        if (const auto* p = o.if_contains("op"); p && p->is_string() && p->as_string() == op)
            out.push_back(std::move(o));
    }
    return out;
}

// Scripts the results of the next creations and updates.
inline void discordTestScript(int createResult, int updateResult)
{
    std::ofstream(discordTestScriptPath(), std::ios::trunc) << boost::json::serialize(
        boost::json::object { { "create", createResult }, { "update", updateResult } });
}

// Forgets the record and the script.
inline void discordTestReset()
{
    std::error_code ec;
    std::filesystem::remove(discordTestCallsPath(), ec);
    std::filesystem::remove(discordTestScriptPath(), ec);
}
