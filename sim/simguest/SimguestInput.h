#pragma once
// The guest side of the input channel: the records the player sends on the
// messaging device's service "inp" (one channel, a 4096-byte host-to-guest
// buffer, no requests). Each record starts with its u32 type:
//
//   0 key       8 bytes   the byte of a scancode at offset 4
//   1 text    136 bytes   u32 length (0..125) at 4, the text from 8, zero-filled to 136
//   2 touch   132 bytes   16 x (i32 x, i32 y) from 4; a free slot is 0x7FFFFFFF twice
//   3 gamepad  20 bytes   i32 kind, code, value, padIndex from 4
//   4 shutdown  8 bytes   the guest powers itself off
//
// The messaging driver releases the buffer after each record (tests may hold
// that back with SimguestVmsg::holdReleases to see the host wait).
//
// Console: the guest prints each record it receives on its console (the
// player logs those lines as "GUEST: ..."), one line a record:
//   "input: key 0x1e"                      the byte
//   "input: text of 5 bytes"               (the text itself is not shown)
//   "input: touch 0:(16383,16383) 3:(..)"  the touched slots; "input: touch none"
//   "input: gamepad 1 0 32767 0"           kind code value padIndex
//   "input: shutdown", "input: record of unknown type 9"
//
// Journal (source "input"; data: the record's bytes, exactly its size):
//   "connected"  the channel; value: its cid
//   "key"        value: the byte
//   "text"       text: the text, value: its length
//   "touch"      value: the number of touched slots
//   "gamepad"    text: "kind code value padIndex"
//   "shutdown"   then the guest powers off (unless configured not to)
//   "unknown"    value: the record type

#include "simguest/Simguest.h"
#include "simguest/SimguestVmsg.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline constexpr int SIMGUEST_INPUT_SLOTS = 16;
inline constexpr int32_t SIMGUEST_INPUT_FREE = 0x7FFFFFFF;

struct SimguestInputConfig {
    bool printRecords = true; // one console line a record
    bool powerOffOnShutdown = true;
    int shutdownCode = 0; // the guest's end code after a shutdown record
};

class SimguestInput : public SimguestDriver {
public:
    explicit SimguestInput(SimguestVmsg& vmsg, SimguestInputConfig config = {});

    const char* name() const override { return "input"; }
    void onBoot(Simguest& guest) override;
    int cid() const { return mCid; }

    // The 16 (x, y) slots of a "touch" entry's data (all free when it is none).
    static std::array<std::pair<int32_t, int32_t>, SIMGUEST_INPUT_SLOTS> touches(const SimguestEvent& event);
    // The console line of a record (its bytes as received).
    static std::string describe(const std::vector<uint8_t>& record);

private:
    void received(Simguest& guest, const SimguestVmsgEvent& event);

    SimguestVmsg* mVmsg;
    SimguestInputConfig mConfig;
    int mCid = -1;
};
