#pragma once
// The guest side of the guest calls: the player's commands to the guest on
// the messaging device's service "gcal" (one channel, 4096-byte buffers).
//
// The guest keeps one request open on the channel; the host answers it with a
// guest call in the response buffer: u32 opcode (1000..1037), u32 total
// length, then the arguments (i32 integers; texts as a u32 count, the text
// and a NUL). The driver journals each call and opens its next request, as
// the guest does; tests can hold that back to see a host caller wait.
//
// Journal (source "gcall"):
//   "connected"  the channel; value: its cid
//   "call"       a call; text: its name ("LaunchActivity"), value: opcode,
//                data: the message's bytes (its length word's worth)
//   "bad"        an answer that is no well-formed call; value: its length
//                word, data: the whole response buffer
//
// The driver keeps its own table of the calls' arguments: it is the other
// side of the wire.

#include "simguest/Simguest.h"
#include "simguest/SimguestVmsg.h"

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

inline constexpr uint32_t SIMGUEST_GCALL_BUFFER_SIZE = 4096;
inline constexpr uint32_t SIMGUEST_GCALL_FIRST = 1000;
inline constexpr uint32_t SIMGUEST_GCALL_LAST = 1037;

// One guest call as the guest reads it.
struct SimguestGcallMessage {
    bool valid = false; // a known opcode, a sane length, every argument inside it
    uint32_t opcode = 0;
    uint32_t length = 0;
    std::string name; // "LaunchActivity"
    std::vector<std::variant<int32_t, std::string>> args;

    int32_t intArg(size_t i) const;
    std::string textArg(size_t i) const;
};

struct SimguestGcallConfig {
    bool openAtBoot = true; // open the first request once connected
    bool autoReopen = true; // open the next request after each call
};

using SimguestGcallHandler = std::function<void(Simguest&, const SimguestGcallMessage&)>;

class SimguestGcall : public SimguestDriver {
public:
    explicit SimguestGcall(SimguestVmsg& vmsg, SimguestGcallConfig config = {});

    const char* name() const override { return "gcall"; }
    void onBoot(Simguest& guest) override;

    // ---- steps (guest thread) ---------------------------------------------------
    // Opens a request when none is open; true when one is open afterwards.
    bool openRequest(Simguest& guest);
    void setAutoReopen(bool reopen) { mConfig.autoReopen = reopen; }
    // Called for each call after it is journalled and before the next request
    // opens (a scripted guest answers here, for example with a host call).
    // Every handler added hears every call, in the order they were added.
    void onCall(SimguestGcallHandler handler) { mHandlers.push_back(std::move(handler)); }
    int cid() const { return mCid; }

    // The call in a message (the journal's data).
    static SimguestGcallMessage parse(const std::vector<uint8_t>& data);
    // The call's name without prefix ("StopApp"); "?" outside 1000..1037.
    static const char* callName(uint32_t opcode);

private:
    void received(Simguest& guest, const SimguestVmsgEvent& event);

    SimguestVmsg* mVmsg;
    SimguestGcallConfig mConfig;
    std::vector<SimguestGcallHandler> mHandlers;
    int mCid = -1;
    bool mOpen = false;
};
