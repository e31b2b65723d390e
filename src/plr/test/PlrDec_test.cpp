// The player's IPC decoder as other processes meet it: every argument is
// checked against the packet, a malformed packet is refused with nothing
// called, and whatever text a peer puts in a message reaches the player's
// log escaped, one line per line.

#include "PlrCoreSvcKit.h"
#include "PlrTestUtil.h"

#include "plr/base/PlrGlobals.h"
#include "plr/guest/PlrInstall.h"
#include "plr/process/PlrDec.h"

#include "conf/Conf.h"
#include "csm/Csm.h"
#include "csm/client/CsmRpc.h"
#include "gcall/Gcall.h"
#include "hcall/Hcall.h"

#include "ipc/Ipc.h"
#include "ipctest/IpcWireBytes.h"
#include "prpc/PlrRpc.h"
#include "testkit/XplTestLog.h"
#include "testkit/XplThinClock.h"
#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include "ipctest/IpcTestKit.h"
#include "testkit/KboTest.h"

#include <QCoreApplication>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrDec_test {

namespace {

using namespace std::string_literals;

// A message with text in every string field and zeros elsewhere, by its
// signature.
std::vector<uint8_t> messageWithText(uint32_t opcode, const std::string& text)
{
    IpcWire w;
    for (const char* k = plrRpcSignature(opcode); *k; ++k) {
        switch (*k) {
        case 's':
            w.str(text);
            break;
        case 'k':
            w.blk({});
            break;
        case 'd':
            w.dbl(0);
            break;
        default:
            w.i32(0);
            break;
        }
    }
    return ipcWireMessage(opcode, 0, w);
}

TEST(PlrDec, PeerTextsInEveryStringFieldReachTheLogEscaped)
{
    // The handlers run: guest calls fail at once (no guest), the launch
    // finds the player ready.
    if (plrTestInChild())
        return;
    gcallLibFini();
    plrReadyFulfil(true);
    ASSERT_EQ(confInit((plrTestInstallProduct(plrTestConfFor({ "Pie64" })) / "kestrabox.conf").string(),
                  false, false),
        0);
    const struct {
        const char* what;
        std::string text;
        const char* shown;
    } texts[] = {
        // The zero byte comes first: an install (2010) logs from its worker,
        // so a line of one text can arrive while the next one is checked,
        // and none before it may leave a "forged" behind.
        { "zero byte", "Pie64\0\r\nforged"s, "Pie64" }, // a text ends at its zero
        { "CR LF", "a\r\nPLR: forged", "a\\x0d\\x0aPLR: forged" },
        { "escape", "\x1b[2J\x1b]0;t\x07", "\\x1b[2J\\x1b]0;t\\x07" },
    };
    int messages = 0;
    for (uint32_t opcode = 2000; opcode <= 2033; ++opcode) {
        const char* sig = plrRpcSignature(opcode);
        if (!sig || std::string(sig).find('s') == std::string::npos)
            continue;
        ++messages;
        for (const auto& t : texts) {
            XplTestLog log;
            const auto pkt = messageWithText(opcode, t.text);
            ASSERT_TRUE(plrDecode(nullptr, pkt.data(), static_cast<uint32_t>(pkt.size()), nullptr, 0))
                << opcode << " " << t.what;
            // An install logs from its worker: every line of this text is in before the next.
            ASSERT_TRUE(plrWaitInstallWorkersForTest(std::chrono::seconds(60)));
            bool shown = false;
            for (const XplLogLine& l : XplTestLog::lines()) {
                EXPECT_EQ(l.text.find_first_of("\r\n\x1b\x07"s), std::string::npos)
                    << opcode << ": " << l.text;
                if (t.text.find('\0') != std::string::npos) { // nothing after the zero is shown
                    EXPECT_EQ(l.text.find("forged"), std::string::npos) << opcode << ": " << l.text;
                }
                shown = shown || l.text.find(t.shown) != std::string::npos;
            }
            EXPECT_TRUE(shown) << opcode << " " << t.what;
        }
    }
    EXPECT_EQ(messages, 14); // 2005-2010, 2013, 2015, 2016, 2022-2024, 2026, 2029
}

// A peer floods the player's endpoint with each kind of message in turn, 300
// of one kind on one connection, every text 4,000 characters: message 2022
// alone wrote 1.3 GB of log in 15 s, an unknown opcode (three error lines
// each) 360 MB. Whatever each kind makes the player log (on its server
// thread, and where its handlers hand work on) follows the rule of repeated
// lines, and a text shows its first XLOG_TEXT_LENGTH characters: of each
// kind, within one window, a few lines of their first 20 each.
TEST(PlrDec, APeerFloodingEachKindOfMessageLeavesAFewShortLines)
{
    if (plrTestInChild())
        return;
    static XplTestLog log;
    ipcTestEnsureApp();
    gcallLibFini();
    plrReadyFulfil(true);
    ASSERT_EQ(confInit((plrTestInstallProduct(plrTestConfFor({ "Pie64" })) / "kestrabox.conf").string(),
                  false, false),
        0);
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    const XplThinClock clock; // the whole flood in one window
    const std::string endpoint = utlObjectName("plr_Flood");
    IpcServerThread* server = nullptr;
    ASSERT_EQ(ipcServerInit(&server, endpoint, plrDecodeAll), 0);
    // The peer writes its packets on a socket of its own, as any local
    // process can (nothing of it logs).
    const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = ipcEndpointPath(endpoint);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const auto send = [peer](const std::vector<uint8_t>& packet) {
        return ::send(peer, packet.data(), packet.size(), MSG_NOSIGNAL)
            == static_cast<ssize_t>(packet.size());
    };
    const std::string text(4000, 'L');

    struct Kind {
        std::string what;
        std::vector<uint8_t> packet;
    };
    std::vector<Kind> kinds;
    for (uint32_t opcode = 2000; opcode <= 2033; ++opcode) {
        const char* sig = plrRpcSignature(opcode);
        if (!sig)
            continue;
        IpcWire w;
        for (const char* k = sig; *k; ++k) {
            if (*k == 's')
                w.str(text);
            else if (*k == 'k')
                w.blk(std::vector<uint8_t>(4000, 7));
            else if (*k == 'd')
                w.dbl(1.5);
            else
                w.i32(1); // a shutdown only if hidden, which the player is not
        }
        kinds.push_back({ std::to_string(opcode), ipcWireMessage(opcode, 0, w) });
    }
    kinds.push_back({ "2030", ipcWireMessage(2030, 0) });
    kinds.push_back({ "an unknown opcode", ipcWireMessage(9999, 0, IpcWire().str(text)) });
    kinds.push_back(
        { "a state of no instance of ours", ipcWireMessage(4000, 0, IpcWire().str(text).i32(2).str(text)) });
    const std::vector<uint8_t> front = ipcWireMessage(PLR_RPC_BRING_TO_FRONT, 8);

    for (const Kind& k : kinds) {
        XplTestLog::clear();
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(send(k.packet)) << k.what;
        // The server decodes a connection's packets in order: once 2001 is
        // answered, every one before it has been handled; then what the
        // handlers handed on (install workers, the GUI thread, the host-call
        // worker) is done too, so that no line of this kind is counted with
        // the next.
        ASSERT_TRUE(send(front));
        uint8_t reply[8];
        ASSERT_EQ(::recv(peer, reply, sizeof(reply), MSG_WAITALL), 8) << k.what;
        ASSERT_TRUE(plrWaitInstallWorkersForTest(std::chrono::seconds(60)));
        QCoreApplication::processEvents();
        ASSERT_TRUE(hcallWaitIdle(std::chrono::seconds(60))) << k.what;
        QCoreApplication::processEvents();
        const std::vector<std::string> lines = XplTestLog::texts();
        std::map<std::string, int> like; // what the lines are, for a failure's message
        for (const std::string& line : lines)
            ++like[line.substr(0, 60)];
        std::string shown;
        for (const auto& [start, n] : like)
            shown += std::to_string(n) + " x " + start + "\n";
        EXPECT_LE(lines.size(), 4 * (XLOG_THIN_LINES + 1)) << k.what << ":\n" << shown;
        std::string longest;
        for (const std::string& line : lines)
            if (line.size() > longest.size())
                longest = line;
        // Three texts cut, and the rest.
        EXPECT_LT(longest.size(), 4 * XLOG_TEXT_LENGTH) << k.what << ": " << longest.substr(0, 100);
    }
    ::close(peer);
    ipcServerFini(&server);
}

uint32_t le32(const std::vector<uint8_t>& p, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, p.data() + at, 4);
    return v;
}

void setLe32(std::vector<uint8_t>& p, size_t at, uint32_t v) { std::memcpy(p.data() + at, &v, 4); }

TEST(PlrDec, EveryTruncationAndOverrunIsRefusedWithNothingCalled)
{
    XplTestLog log;
    int checked = 0;
    for (uint32_t opcode = 2000; opcode <= 2033; ++opcode) {
        if (!plrRpcSignature(opcode))
            continue;
        const std::vector<uint8_t> whole = messageWithText(opcode, "abc");
        // Every shorter prefix: with packetLen still the whole length, and
        // with packetLen claiming the prefix.
        for (size_t len = 0; len < whole.size(); ++len) {
            for (const bool fixLen : { false, true }) {
                std::vector<uint8_t> pkt(whole.begin(), whole.begin() + static_cast<long>(len));
                pkt.resize(std::max<size_t>(len, 1)); // never a null pointer
                if (fixLen && len >= 8)
                    setLe32(pkt, 4, static_cast<uint32_t>(len));
                uint8_t reply[8] = { 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE };
                EXPECT_FALSE(plrDecode(nullptr, pkt.data(), static_cast<uint32_t>(len), reply, sizeof(reply)))
                    << opcode << " prefix " << len;
                EXPECT_EQ(reply[0], 0xEE);
            }
        }
        // One byte too many.
        std::vector<uint8_t> longer = whole;
        longer.push_back(0);
        setLe32(longer, 4, static_cast<uint32_t>(longer.size()));
        EXPECT_FALSE(plrDecode(nullptr, longer.data(), static_cast<uint32_t>(longer.size()), nullptr, 0))
            << opcode;
        ++checked;
    }
    EXPECT_EQ(checked, 33); // 2000-2033 without 2030

    // A string whose length runs past the packet, and one without its zero.
    std::vector<uint8_t> launch = messageWithText(PLR_RPC_LAUNCH_APP, "abc");
    ASSERT_EQ(le32(launch, 12), 4u);
    setLe32(launch, 12, 0xFFFFFFF0u);
    EXPECT_FALSE(plrDecode(nullptr, launch.data(), static_cast<uint32_t>(launch.size()), nullptr, 0));
    launch = messageWithText(PLR_RPC_LAUNCH_APP, "abc");
    launch[12 + 4 + 3] = 'x'; // the first text's zero
    EXPECT_FALSE(plrDecode(nullptr, launch.data(), static_cast<uint32_t>(launch.size()), nullptr, 0));
    EXPECT_TRUE(plrTestLogged("malformed plrLaunchApp packet"));
}

TEST(PlrDec, RepliesUnknownOpcodesAndShortBlocks)
{
    XplTestLog log;
    // 2001 answers only with room for its 8 bytes.
    const std::vector<uint8_t> front = ipcWireMessage(PLR_RPC_BRING_TO_FRONT, 8, IpcWire());
    uint8_t small[7] = {};
    EXPECT_FALSE(plrDecode(nullptr, front.data(), static_cast<uint32_t>(front.size()), small, sizeof(small)));
    EXPECT_FALSE(plrDecode(nullptr, front.data(), static_cast<uint32_t>(front.size()), nullptr, 8));

    // 2030 and opcodes outside the table are no player messages.
    for (const uint32_t op : { 2030u, 1999u, 2034u }) {
        const std::vector<uint8_t> pkt = ipcWireMessage(op, 0, IpcWire());
        EXPECT_FALSE(plrDecode(nullptr, pkt.data(), static_cast<uint32_t>(pkt.size()), nullptr, 0)) << op;
        EXPECT_FALSE(plrDecodeAll(nullptr, pkt.data(), static_cast<uint32_t>(pkt.size()), nullptr, 0)) << op;
    }
    EXPECT_TRUE(plrTestLogged("plrDecode: invalid opcode: 2030"));
    EXPECT_TRUE(plrTestLogged("plrDecodeAll: invalid opcode : 2030"));
    // Another player's state message is no player message, but the
    // endpoint takes it: the state monitor's.
    const std::vector<uint8_t> state
        = ipcWireMessage(CSM_RPC_INSTANCE_STATE, 0, IpcWire().str("Pie64_1").i32(CSM_STATE_READY).str(""));
    EXPECT_FALSE(plrDecode(nullptr, state.data(), static_cast<uint32_t>(state.size()), nullptr, 0));
    EXPECT_TRUE(plrDecodeAll(nullptr, state.data(), static_cast<uint32_t>(state.size()), nullptr, 0));
    const uint8_t four[4] = { 0xD0, 0x07, 0, 0 };
    EXPECT_FALSE(plrDecode(nullptr, four, 4, nullptr, 0));
    EXPECT_TRUE(plrTestLogged("plrDecode: invalid bufferLen: 4"));

    // 2032 needs one whole touch record.
    IpcWire w;
    w.blk(std::vector<uint8_t>(15, 1));
    const std::vector<uint8_t> tablet = ipcWireMessage(PLR_RPC_MNS_SYNC_TABLET_EVENT, 0, w);
    EXPECT_FALSE(plrDecode(nullptr, tablet.data(), static_cast<uint32_t>(tablet.size()), nullptr, 0));
    EXPECT_TRUE(plrTestLogged("block of 15 bytes holds no touch record"));
}

// ---- what each handler receives ----------------------------------------------

// The calls the handlers received, "name(arguments)" each.
std::vector<std::string> gHandled;

std::string shownArg(bool v) { return v ? "true" : "false"; }
std::string shownArg(int32_t v) { return std::to_string(v); }
std::string shownArg(double v) { return fmt::format("{}", v); }
std::string shownArg(const char* v) { return std::string("\"") + v + "\""; }

template <typename... A> void handled(const char* name, A... args)
{
    std::string line = std::string(name) + "(";
    [[maybe_unused]] const char* separator = "";
    ((line += separator + shownArg(args), separator = ", "), ...);
    gHandled.push_back(line + ")");
}

// A block as its length and first byte.
void handledBlock(const char* name, const uint8_t* bytes, uint32_t count)
{
    gHandled.push_back(fmt::format("{}({} bytes from {})", name, count, bytes[0]));
}

constexpr uint64_t kFrontWindow = 0x1122334455667788;

// Handlers that only record what they were given.
PlrDecHandlers recordingHandlers()
{
    PlrDecHandlers h;
#define PLR_DEC_TEST_RECORD(name) h.name = [](auto... args) { handled(#name, args...); };
    PLR_DEC_TEST_RECORD(plrRequestShutdownClbk)
    PLR_DEC_TEST_RECORD(plrEnableEcoModeClbk)
    PLR_DEC_TEST_RECORD(plrMuteMediaClbk)
    PLR_DEC_TEST_RECORD(plrResizeWindowClbk)
    PLR_DEC_TEST_RECORD(plrLaunchAppStoreClbk)
    PLR_DEC_TEST_RECORD(plrLaunchAppStoreSearchClbk)
    PLR_DEC_TEST_RECORD(plrLaunchAppClbk)
    PLR_DEC_TEST_RECORD(plrLaunchUrlClbk)
    PLR_DEC_TEST_RECORD(plrUninstallAppClbk)
    PLR_DEC_TEST_RECORD(plrInstallApkClbk)
    PLR_DEC_TEST_RECORD(plrMnsSyncKeyEventClbk)
    PLR_DEC_TEST_RECORD(plrMnsSyncMouseEventClbk)
    PLR_DEC_TEST_RECORD(plrMnsSyncImeEventClbk)
    PLR_DEC_TEST_RECORD(plrMnsSyncUiEventClbk)
    PLR_DEC_TEST_RECORD(plrMnsSyncStartClbk)
    PLR_DEC_TEST_RECORD(plrMnsSyncStopClbk)
    PLR_DEC_TEST_RECORD(plrOnConfChangedClbk)
    PLR_DEC_TEST_RECORD(plrMnsOnAnyMacroChangedClbk)
    PLR_DEC_TEST_RECORD(plrMnsSyncPauseResumeClbk)
    PLR_DEC_TEST_RECORD(plrMnsSyncUiVolumeEventClbk)
    PLR_DEC_TEST_RECORD(plrMnsOnMacroLogsChangedClbk)
    PLR_DEC_TEST_RECORD(plrLocaleChangedClbk)
    PLR_DEC_TEST_RECORD(plrUpdateEffectClbk)
    PLR_DEC_TEST_RECORD(plrAffiliateTrackingForPackageClbk)
    PLR_DEC_TEST_RECORD(plrRefreshXcsClbk)
    PLR_DEC_TEST_RECORD(plrEffectGetShareDataClbk)
    PLR_DEC_TEST_RECORD(plrEnableClipwrightClbk)
    PLR_DEC_TEST_RECORD(plrOnboardingOnDataChangedClbk)
    PLR_DEC_TEST_RECORD(plrUpdateListOnShutdownClbk)
    PLR_DEC_TEST_RECORD(plrOnZintraAccountSignedOutClbk)
#undef PLR_DEC_TEST_RECORD
    h.plrBringToFrontClbk = []() -> uint64_t {
        handled("plrBringToFrontClbk");
        return kFrontWindow;
    };
    h.plrMnsSyncTouchEventClbk
        = [](const uint8_t* b, uint32_t n) { handledBlock("plrMnsSyncTouchEventClbk", b, n); };
    h.plrMnsSyncTabletEventClbk
        = [](const uint8_t* b, uint32_t n) { handledBlock("plrMnsSyncTabletEventClbk", b, n); };
    return h;
}

// A message whose arguments tell their places: the argument at place i is
// 100 + i (an integer), i + 0.5 (a double), "s" and i (a text), true (a flag)
// or 32 bytes counting up from i (a block).
std::vector<uint8_t> messageWithPlaces(uint32_t opcode)
{
    IpcWire w;
    const std::string sig = plrRpcSignature(opcode);
    for (size_t i = 0; i < sig.size(); ++i) {
        switch (sig[i]) {
        case 's':
            w.str("s" + std::to_string(i));
            break;
        case 'k': {
            std::vector<uint8_t> block(32);
            for (size_t k = 0; k < block.size(); ++k)
                block[k] = static_cast<uint8_t>(i + k);
            w.blk(block);
            break;
        }
        case 'd':
            w.dbl(static_cast<double>(i) + 0.5);
            break;
        case 'b':
            w.flag(true);
            break;
        default:
            w.i32(static_cast<int32_t>(100 + i));
            break;
        }
    }
    return ipcWireMessage(opcode, opcode == PLR_RPC_BRING_TO_FRONT ? 8 : 0, w);
}

TEST(PlrDec, EachMessageHandsItsArgumentsToItsHandlerInTheirOrder)
{
    XplTestLog log;
    const PlrDecHandlers handlers = recordingHandlers();
    plrSetDecHandlersForTest(&handlers);
    struct Restore {
        ~Restore() { plrSetDecHandlersForTest(nullptr); }
    } restore;
    const struct {
        uint32_t opcode;
        const char* call;
    } cases[] = {
        { 2000, "plrRequestShutdownClbk(true)" },
        { 2001, "plrBringToFrontClbk()" },
        { 2002, "plrEnableEcoModeClbk(true)" },
        { 2003, "plrMuteMediaClbk(true)" },
        { 2004, "plrResizeWindowClbk(100, 101, 102, 103)" },
        { 2005, R"(plrLaunchAppStoreClbk("s0", "s1", "s2", "s3"))" },
        { 2006, R"(plrLaunchAppStoreSearchClbk("s0", "s1"))" },
        { 2007, R"(plrLaunchAppClbk("s0", "s1"))" },
        { 2008, R"(plrLaunchUrlClbk("s0"))" },
        { 2009, R"(plrUninstallAppClbk("s0"))" },
        { 2010, R"(plrInstallApkClbk("s0", true, "s2", "s3"))" },
        { 2011, "plrMnsSyncKeyEventClbk(100, true)" },
        { 2012, "plrMnsSyncMouseEventClbk(100, 1.5, 2.5, 103)" },
        { 2013, R"(plrMnsSyncImeEventClbk("s0"))" },
        { 2014, "plrMnsSyncUiEventClbk(100)" },
        { 2015, R"(plrMnsSyncStartClbk("s0", "s1"))" },
        { 2016, R"(plrMnsSyncStopClbk("s0"))" },
        { 2017, "plrOnConfChangedClbk()" },
        { 2018, "plrMnsOnAnyMacroChangedClbk()" },
        { 2019, "plrMnsSyncPauseResumeClbk()" },
        { 2020, "plrMnsSyncUiVolumeEventClbk(true, 101, 102)" },
        { 2021, "plrMnsOnMacroLogsChangedClbk()" },
        { 2022, R"(plrLocaleChangedClbk("s0"))" },
        { 2023, R"(plrUpdateEffectClbk("s0", "s1"))" },
        { 2024, R"(plrAffiliateTrackingForPackageClbk("s0", "s1", "s2"))" },
        { 2025, "plrRefreshXcsClbk()" },
        { 2026, R"(plrEffectGetShareDataClbk("s0", "s1"))" },
        { 2027, "plrEnableClipwrightClbk(true)" },
        { 2028, "plrOnboardingOnDataChangedClbk()" },
        { 2029, R"(plrUpdateListOnShutdownClbk("s0"))" },
        { 2031, "plrMnsSyncTouchEventClbk(32 bytes from 0)" },
        { 2032, "plrMnsSyncTabletEventClbk(32 bytes from 0)" },
        { 2033, "plrOnZintraAccountSignedOutClbk()" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opcode);
        gHandled.clear();
        const std::vector<uint8_t> pkt = messageWithPlaces(c.opcode);
        uint8_t reply[8] = { 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE };
        EXPECT_TRUE(plrDecode(nullptr, pkt.data(), static_cast<uint32_t>(pkt.size()), reply, sizeof(reply)));
        EXPECT_EQ(gHandled, std::vector<std::string> { c.call });
        // Only 2001 answers: the handler's result, little-endian.
        uint64_t answer = 0;
        std::memcpy(&answer, reply, sizeof(answer));
        EXPECT_EQ(answer, c.opcode == PLR_RPC_BRING_TO_FRONT ? kFrontWindow : 0xEEEEEEEEEEEEEEEEull);
    }
    // Every player message is in the table.
    size_t messages = 0;
    for (uint32_t opcode = 2000; opcode <= 2033; ++opcode)
        messages += plrRpcSignature(opcode) != nullptr;
    EXPECT_EQ(messages, std::size(cases));
}

TEST(PlrDec, AFlagReadsOnlyItsFirstByte)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    ipcTestEnsureApp();
    ASSERT_EQ(confInit((plrTestInstallProduct(plrTestConfFor({ "Pie64" })) / "kestrabox.conf").string(),
                  false, false),
        0);
    for (const uint32_t value : { 1u, 256u, 257u }) {
        IpcWire w;
        w.i32(static_cast<int32_t>(value));
        const std::vector<uint8_t> pkt = ipcWireMessage(PLR_RPC_ENABLE_CLIPWRIGHT, 0, w);
        ASSERT_TRUE(plrDecode(nullptr, pkt.data(), static_cast<uint32_t>(pkt.size()), nullptr, 0)) << value;
        EXPECT_EQ(confGetBool("kbo.feature.clipwright"), (value & 0xFF) != 0) << value;
    }
}

} // namespace

} // namespace PlrDec_test
