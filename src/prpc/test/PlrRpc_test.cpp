// Golden bytes of every player message, as a player's endpoint receives them.

#include "prpc/PlrRpc.h"

#include "ipc/Ipc.h"
#include "ipc/IpcPacket.h"
#include "ipctest/IpcTestKit.h"
#include "ipctest/IpcWireBytes.h"
#include "utl/UtlNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Gives a test a capture server and a client made for its name. The server's canned answer is the
// eight bytes 1 to 8, which read as a little-endian number are 0x0807060504030201. Eight different
// bytes make a swapped, shifted or cut handle show up at once.
class PlrRpc : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first here, as it does in the peer tests below, which do without this fixture and
        // so have to make the call themselves.
        ipcTestEnsureApp();
        capture = std::make_unique<IpcCapture>(ipcTestName("plr"), Bytes { 1, 2, 3, 4, 5, 6, 7, 8 });
        // The name is taken from the capture, so the capture has to be made before the client.
        client = ipcClientCreate(capture->name);
    }
    std::unique_ptr<IpcCapture> capture;
    // Declared after the capture and so destroyed before it: members go in reverse order of
    // declaration, and the client is gone by the time its server is taken down.
    std::unique_ptr<IpcClient> client;
};

// Eight little-endian 32-bit words with the values 1 to 8. At 16 bytes a point this is two touch
// points, and a word that moved or was dropped changes the golden bytes. The senders take the
// length in bytes, so they are given 32, not 2 or 8.
const uint8_t kTouch[32]
    = { 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0 };
// Five bytes, so the block does not end on a four-byte boundary. The expected packet is 12 + 4 + 5
// = 21 bytes, which pins that blocks go out without padding.
const uint8_t kTablet[5] = { 9, 8, 7, 6, 5 };

// One row of the table. The builder test uses build, expected and packetLen, the sender test uses
// send and expected, so both ways to a message are held to the same bytes. The arguments in build
// and send must be kept equal by hand.
struct Case {
    // Only a label for failure output. It need not be a function's name: the touch message has a
    // second row whose label ends in "no points".
    const char* message;
    std::function<Bytes()> build;
    // Takes the client as a parameter because the table is static and outlives the client of a
    // single test.
    std::function<void(IpcClient*)> send;
    // Written out as literal bytes, or put together with the test kit's IpcWire, but not taken
    // from the builders under test, so a mistake in a builder cannot hide in its own expectation.
    Bytes expected;
    // A second, independent count: 12 header bytes, 4 for a flag or integer, 8 for a double, 4 for
    // a block's length word, and 5 for a text (length word and closing zero) plus its characters.
    // Four texts give 12 + 4 * 5 = 32, so plrLaunchAppStore is 32 + 4 + 5 + 7 + 0 = 48, or 0x30.
    size_t packetLen; // by the message table's formula
};

// Every one-way message: its builder, its sender with the same arguments, and
// the bytes both must give.
const std::vector<Case>& everyOneWayMessage()
{
    // Built on the first call and then shared, so the returned reference stays good for both
    // tests. Numbers are little-endian, and a text's length word includes the closing zero: "play"
    // is sent with length 5, an empty text with length 1. A block has no such zero, so no touch
    // points means length 0. Opcode 2001 is left out because it expects an answer. A new one-way
    // message needs a row here and, past 2033, a wider range in the coverage loop of the builder
    // test.
    static const std::vector<Case> cases = {
        { "plrRequestShutdown", [] { return plrRequestShutdownPacket(true); },
            [](IpcClient* c) { plrRequestShutdownRpc(c, true); },
            ipcWireMessage(2000, 0, IpcWire().flag(true)), 16 },
        { "plrEnableEcoMode", [] { return plrEnableEcoModePacket(false); },
            [](IpcClient* c) { plrEnableEcoModeRpc(c, false); },
            ipcWireMessage(2002, 0, IpcWire().flag(false)), 16 },
        { "plrMuteMedia", [] { return plrMuteMediaPacket(true); },
            [](IpcClient* c) { plrMuteMediaRpc(c, true); }, ipcWireMessage(2003, 0, IpcWire().flag(true)),
            16 },
        { "plrResizeWindow", [] { return plrResizeWindowPacket(10, -20, 1280, 720); },
            [](IpcClient* c) { plrResizeWindowRpc(c, 10, -20, 1280, 720); },
            Bytes {
                0xd4, 0x07, 0x00, 0x00, // opcode 2004
                0x1c, 0x00, 0x00, 0x00, // packetLen 28
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x0a, 0x00, 0x00, 0x00, // x 10
                0xec, 0xff, 0xff, 0xff, // y -20
                0x00, 0x05, 0x00, 0x00, // width 1280
                0xd0, 0x02, 0x00, 0x00, // height 720
            },
            28 },
        { "plrLaunchAppStore", [] { return plrLaunchAppStorePacket("play", "com.a", "{\"x\":1}", ""); },
            [](IpcClient* c) { plrLaunchAppStoreRpc(c, "play", "com.a", "{\"x\":1}", ""); },
            Bytes {
                0xd5, 0x07, 0x00, 0x00, // opcode 2005
                0x30, 0x00, 0x00, 0x00, // packetLen 48
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x05, 0x00, 0x00, 0x00, 'p', 'l', 'a', 'y', 0x00, // store
                0x06, 0x00, 0x00, 0x00, 'c', 'o', 'm', '.', 'a', 0x00, // package
                0x08, 0x00, 0x00, 0x00, '{', '"', 'x', '"', ':', '1', '}', 0x00, // extras
                0x01, 0x00, 0x00, 0x00, 0x00, // source, empty
            },
            32 + 4 + 5 + 7 + 0 },
        { "plrLaunchAppStoreSearch", [] { return plrLaunchAppStoreSearchPacket("play", "racing games"); },
            [](IpcClient* c) { plrLaunchAppStoreSearchRpc(c, "play", "racing games"); },
            Bytes {
                0xd6, 0x07, 0x00, 0x00, // opcode 2006
                0x26, 0x00, 0x00, 0x00, // packetLen 38
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x05, 0x00, 0x00, 0x00, 'p', 'l', 'a', 'y', 0x00, // store
                0x0d, 0x00, 0x00, 0x00, 'r', 'a', 'c', 'i', 'n', 'g', ' ', 'g', 'a', 'm', 'e', 's',
                0x00, // query
            },
            22 + 4 + 12 },
        { "plrLaunchApp", [] { return plrLaunchAppPacket("com.game", "desktop"); },
            [](IpcClient* c) { plrLaunchAppRpc(c, "com.game", "desktop"); },
            Bytes {
                0xd7, 0x07, 0x00, 0x00, // opcode 2007
                0x25, 0x00, 0x00, 0x00, // packetLen 37
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x09, 0x00, 0x00, 0x00, 'c', 'o', 'm', '.', 'g', 'a', 'm', 'e', 0x00, // package
                0x08, 0x00, 0x00, 0x00, 'd', 'e', 's', 'k', 't', 'o', 'p', 0x00, // source
            },
            22 + 8 + 7 },
        { "plrLaunchUrl", [] { return plrLaunchUrlPacket("https://example.org/?q=a b"); },
            [](IpcClient* c) { plrLaunchUrlRpc(c, "https://example.org/?q=a b"); },
            Bytes {
                0xd8, 0x07, 0x00, 0x00, // opcode 2008
                0x2b, 0x00, 0x00, 0x00, // packetLen 43
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x1b, 0x00, 0x00, 0x00, 'h', 't', 't', 'p', 's', ':', '/', '/', 'e', 'x', 'a', 'm', 'p', 'l',
                'e', '.', 'o', 'r', 'g', '/', '?', 'q', '=', 'a', ' ', 'b', 0x00, // url
            },
            17 + 26 },
        { "plrUninstallApp", [] { return plrUninstallAppPacket("com.gone"); },
            [](IpcClient* c) { plrUninstallAppRpc(c, "com.gone"); },
            Bytes {
                0xd9, 0x07, 0x00, 0x00, // opcode 2009
                0x19, 0x00, 0x00, 0x00, // packetLen 25
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x09, 0x00, 0x00, 0x00, 'c', 'o', 'm', '.', 'g', 'o', 'n', 'e', 0x00, // package
            },
            17 + 8 },
        { "plrInstallApk", [] { return plrInstallApkPacket("/data/x.apk", false, "att-9", "bridge"); },
            [](IpcClient* c) { plrInstallApkRpc(c, "/data/x.apk", false, "att-9", "bridge"); },
            Bytes {
                0xda, 0x07, 0x00, 0x00, // opcode 2010
                0x35, 0x00, 0x00, 0x00, // packetLen 53
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x0c, 0x00, 0x00, 0x00, '/', 'd', 'a', 't', 'a', '/', 'x', '.', 'a', 'p', 'k',
                0x00, // apkFilePath
                0x00, 0x00, 0x00, 0x00, // initedfrombridge 0
                0x06, 0x00, 0x00, 0x00, 'a', 't', 't', '-', '9', 0x00, // attemptid
                0x07, 0x00, 0x00, 0x00, 'b', 'r', 'i', 'd', 'g', 'e', 0x00, // source
            },
            31 + 11 + 5 + 6 },
        { "plrMnsSyncKeyEvent", [] { return plrMnsSyncKeyEventPacket(57, true); },
            [](IpcClient* c) { plrMnsSyncKeyEventRpc(c, 57, true); },
            ipcWireMessage(2011, 0, IpcWire().i32(57).flag(true)), 20 },
        { "plrMnsSyncMouseEvent", [] { return plrMnsSyncMouseEventPacket(3, 0.25, -1280.5, -120); },
            [](IpcClient* c) { plrMnsSyncMouseEventRpc(c, 3, 0.25, -1280.5, -120); },
            ipcWireMessage(2012, 0, IpcWire().i32(3).dbl(0.25).dbl(-1280.5).i32(-120)), 36 },
        { "plrMnsSyncImeEvent", [] { return plrMnsSyncImeEventPacket("h\xc3\xa9llo"); },
            [](IpcClient* c) { plrMnsSyncImeEventRpc(c, "h\xc3\xa9llo"); },
            Bytes {
                0xdd, 0x07, 0x00, 0x00, // opcode 2013
                0x17, 0x00, 0x00, 0x00, // packetLen 23
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x07, 0x00, 0x00, 0x00, 'h', 0xc3, 0xa9, 'l', 'l', 'o', 0x00, // msg, UTF-8
            },
            17 + 6 },
        { "plrMnsSyncUiEvent", [] { return plrMnsSyncUiEventPacket(7); },
            [](IpcClient* c) { plrMnsSyncUiEventRpc(c, 7); }, ipcWireMessage(2014, 0, IpcWire().i32(7)), 16 },
        { "plrMnsSyncStart", [] { return plrMnsSyncStartPacket("Pie64", "Pie64_1,Pie64_2"); },
            [](IpcClient* c) { plrMnsSyncStartRpc(c, "Pie64", "Pie64_1,Pie64_2"); },
            Bytes {
                0xdf, 0x07, 0x00, 0x00, // opcode 2015
                0x2a, 0x00, 0x00, 0x00, // packetLen 42
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x06, 0x00, 0x00, 0x00, 'P', 'i', 'e', '6', '4', 0x00, // instance
                0x10, 0x00, 0x00, 0x00, 'P', 'i', 'e', '6', '4', '_', '1', ',', 'P', 'i', 'e', '6', '4', '_',
                '2', 0x00, // targets
            },
            22 + 5 + 15 },
        { "plrMnsSyncStop", [] { return plrMnsSyncStopPacket("Pie64"); },
            [](IpcClient* c) { plrMnsSyncStopRpc(c, "Pie64"); },
            Bytes {
                0xe0, 0x07, 0x00, 0x00, // opcode 2016
                0x16, 0x00, 0x00, 0x00, // packetLen 22
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x06, 0x00, 0x00, 0x00, 'P', 'i', 'e', '6', '4', 0x00, // instance
            },
            17 + 5 },
        { "plrOnConfChanged", [] { return plrOnConfChangedPacket(); },
            [](IpcClient* c) { plrOnConfChangedRpc(c); }, ipcWireMessage(2017, 0), 12 },
        { "plrMnsOnAnyMacroChanged", [] { return plrMnsOnAnyMacroChangedPacket(); },
            [](IpcClient* c) { plrMnsOnAnyMacroChangedRpc(c); }, ipcWireMessage(2018, 0), 12 },
        { "plrMnsSyncPauseResume", [] { return plrMnsSyncPauseResumePacket(); },
            [](IpcClient* c) { plrMnsSyncPauseResumeRpc(c); }, ipcWireMessage(2019, 0), 12 },
        { "plrMnsSyncUiVolumeEvent", [] { return plrMnsSyncUiVolumeEventPacket(false, 40, 100); },
            [](IpcClient* c) { plrMnsSyncUiVolumeEventRpc(c, false, 40, 100); },
            ipcWireMessage(2020, 0, IpcWire().flag(false).i32(40).i32(100)), 24 },
        { "plrMnsOnMacroLogsChanged", [] { return plrMnsOnMacroLogsChangedPacket(); },
            [](IpcClient* c) { plrMnsOnMacroLogsChangedRpc(c); }, ipcWireMessage(2021, 0), 12 },
        { "plrLocaleChanged", [] { return plrLocaleChangedPacket("de-DE"); },
            [](IpcClient* c) { plrLocaleChangedRpc(c, "de-DE"); },
            Bytes {
                0xe6, 0x07, 0x00, 0x00, // opcode 2022
                0x16, 0x00, 0x00, 0x00, // packetLen 22
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x06, 0x00, 0x00, 0x00, 'd', 'e', '-', 'D', 'E', 0x00, // locale
            },
            17 + 5 },
        { "plrUpdateEffect", [] { return plrUpdateEffectPacket("u-1", "tok.abc"); },
            [](IpcClient* c) { plrUpdateEffectRpc(c, "u-1", "tok.abc"); },
            Bytes {
                0xe7, 0x07, 0x00, 0x00, // opcode 2023
                0x20, 0x00, 0x00, 0x00, // packetLen 32
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x04, 0x00, 0x00, 0x00, 'u', '-', '1', 0x00, // uid
                0x08, 0x00, 0x00, 0x00, 't', 'o', 'k', '.', 'a', 'b', 'c', 0x00, // token
            },
            22 + 3 + 7 },
        { "plrAffiliateTrackingForPackage",
            [] { return plrAffiliateTrackingForPackagePacket("com.p", "ad", "a1"); },
            [](IpcClient* c) { plrAffiliateTrackingForPackageRpc(c, "com.p", "ad", "a1"); },
            Bytes {
                0xe8, 0x07, 0x00, 0x00, // opcode 2024
                0x24, 0x00, 0x00, 0x00, // packetLen 36
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x06, 0x00, 0x00, 0x00, 'c', 'o', 'm', '.', 'p', 0x00, // package
                0x03, 0x00, 0x00, 0x00, 'a', 'd', 0x00, // source
                0x03, 0x00, 0x00, 0x00, 'a', '1', 0x00, // attemptId
            },
            27 + 5 + 2 + 2 },
        { "plrRefreshXcs", [] { return plrRefreshXcsPacket(); }, [](IpcClient* c) { plrRefreshXcsRpc(c); },
            ipcWireMessage(2025, 0), 12 },
        { "plrEffectGetShareData", [] { return plrEffectGetShareDataPacket("cs-7", "com.q"); },
            [](IpcClient* c) { plrEffectGetShareDataRpc(c, "cs-7", "com.q"); },
            Bytes {
                0xea, 0x07, 0x00, 0x00, // opcode 2026
                0x1f, 0x00, 0x00, 0x00, // packetLen 31
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x05, 0x00, 0x00, 0x00, 'c', 's', '-', '7', 0x00, // csid
                0x06, 0x00, 0x00, 0x00, 'c', 'o', 'm', '.', 'q', 0x00, // package
            },
            22 + 4 + 5 },
        { "plrEnableClipwright", [] { return plrEnableClipwrightPacket(true); },
            [](IpcClient* c) { plrEnableClipwrightRpc(c, true); },
            ipcWireMessage(2027, 0, IpcWire().flag(true)), 16 },
        { "plrOnboardingOnDataChanged", [] { return plrOnboardingOnDataChangedPacket(); },
            [](IpcClient* c) { plrOnboardingOnDataChangedRpc(c); }, ipcWireMessage(2028, 0), 12 },
        { "plrUpdateListOnShutdown", [] { return plrUpdateListOnShutdownPacket("Nougat64,Pie64_3"); },
            [](IpcClient* c) { plrUpdateListOnShutdownRpc(c, "Nougat64,Pie64_3"); },
            Bytes {
                0xed, 0x07, 0x00, 0x00, // opcode 2029
                0x21, 0x00, 0x00, 0x00, // packetLen 33
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x11, 0x00, 0x00, 0x00, 'N', 'o', 'u', 'g', 'a', 't', '6', '4', ',', 'P', 'i', 'e', '6', '4',
                '_', '3', 0x00, // instancesList
            },
            17 + 16 },
        { "plrMnsSyncTouchEvent", [] { return plrMnsSyncTouchEventPacket(kTouch, 32); },
            [](IpcClient* c) { plrMnsSyncTouchEventRpc(c, kTouch, 32); },
            Bytes {
                0xef, 0x07, 0x00, 0x00, // opcode 2031
                0x30, 0x00, 0x00, 0x00, // packetLen 48
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x20, 0x00, 0x00, 0x00, // two touch points: length
                0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
                0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x08, 0x00,
                0x00, 0x00, // two touch points
            },
            16 + 32 },
        { "plrMnsSyncTouchEvent, no points", [] { return plrMnsSyncTouchEventPacket(nullptr, 0); },
            [](IpcClient* c) { plrMnsSyncTouchEventRpc(c, nullptr, 0); },
            Bytes {
                0xef, 0x07, 0x00, 0x00, // opcode 2031
                0x10, 0x00, 0x00, 0x00, // packetLen 16
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x00, 0x00, 0x00, 0x00, // no touch points: length
            },
            16 },
        { "plrMnsSyncTabletEvent", [] { return plrMnsSyncTabletEventPacket(kTablet, 5); },
            [](IpcClient* c) { plrMnsSyncTabletEventRpc(c, kTablet, 5); },
            Bytes {
                0xf0, 0x07, 0x00, 0x00, // opcode 2032
                0x15, 0x00, 0x00, 0x00, // packetLen 21
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x05, 0x00, 0x00, 0x00, // one tablet record: length
                0x09, 0x08, 0x07, 0x06, 0x05, // one tablet record
            },
            16 + 5 },
        { "plrOnZintraAccountSignedOut", [] { return plrOnZintraAccountSignedOutPacket(); },
            [](IpcClient* c) { plrOnZintraAccountSignedOutRpc(c); }, ipcWireMessage(2033, 0), 12 },

    };
    return cases;
}

// Works on the builders alone, without client or server. The packets are compared with the golden
// bytes, then unpacked by the signature table, so the writing side and the table cannot drift
// apart unnoticed.
TEST(PlrRpcPacket, EveryMessageByteForByte)
{
    std::vector<uint32_t> seen;
    for (const Case& c : everyOneWayMessage()) {
        const Bytes p = c.build();
        EXPECT_EQ(p.size(), c.packetLen) << c.message;
        // Compared as hex text, so that a mismatch prints as readable bytes next to the message's
        // label.
        EXPECT_EQ(ipcTestHex(p), ipcTestHex(c.expected)) << c.message;

        // The receiving side reads the same vector back with the message's layout.
        ASSERT_GE(p.size(), 12u) << c.message;
        // The two low bytes of the little-endian opcode word are enough, since the opcodes here
        // stay below 65536: 0xd7, 0x07 gives 0x07d7 = 2007. The size assertion just above must
        // come first, or a refused, empty packet would be read out of bounds.
        const uint32_t opcode = p[0] | p[1] << 8;
        seen.push_back(opcode);
        // Null means that the table does not know the opcode. The assertion after it ends the test
        // before the null could be used as a layout.
        const char* sig = plrRpcSignature(opcode);
        ASSERT_NE(sig, nullptr) << c.message;
        std::vector<IpcArg> args;
        std::string error;
        // Zero is success. Only the fit between packet and layout is tested; the values in args
        // are not looked at, since the byte comparison has already pinned them.
        EXPECT_EQ(ipcUnpackArgs(p.data(), static_cast<uint32_t>(p.size()), sig, args, &error), 0)
            << c.message << ": " << error;
    }
    // Every one-way opcode of the protocol was covered once.
    for (uint32_t op = 2000; op <= 2033; ++op) {
        // 2001 is the message with an answer, checked separately below, and 2030 is a gap in the
        // numbering for which the signature table returns null.
        const bool expected = op != 2001 && op != 2030;
        // Asks whether the opcode was seen at all, not how often: 2031 comes up twice, with two
        // touch points and with none. The gaps are tested too, so a row added for 2030 would fail
        // here.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), op) > 0, expected) << op;
    }
    // Stands outside the table because its third header word is not zero. It has no arguments, so
    // the packet is the bare header: 12 bytes that ask for 8 in return.
    const Bytes bringToFront = {
        0xd1, 0x07, 0x00, 0x00, // opcode 2001
        0x0c, 0x00, 0x00, 0x00, // packetLen 12
        0x08, 0x00, 0x00, 0x00, // outLen 8: the window handle
    };
    EXPECT_EQ(plrBringToFrontPacket(), bringToFront);
}

// A builder has no error code; an empty vector is its refusal. That cannot be mistaken for a
// message, as even one without arguments has its 12 header bytes.
TEST(PlrRpcPacket, RefusedBlocksAndOversizeTextsBuildNothing)
{
    const uint8_t b[1] = { 0 };
    // A negative length is refused although the pointer is good.
    EXPECT_TRUE(plrMnsSyncTouchEventPacket(b, -1).empty());
    // A null pointer is refused because the length is not zero. Null with length 0 is allowed and
    // has its own row in the table, where it gives a 16-byte packet.
    EXPECT_TRUE(plrMnsSyncTabletEventPacket(nullptr, 4).empty());
    // The text alone already fills the largest packet, so with the 17 bytes around it the message
    // is too long.
    const std::string huge(IPC_MAX_PACKET_LEN, 'u');
    EXPECT_TRUE(plrLaunchUrlPacket(huge.c_str()).empty());
    // The largest text that fits: header, length word and the zero around it.
    const std::string most(IPC_MAX_PACKET_LEN - 17, 'u');
    EXPECT_EQ(plrLaunchUrlPacket(most.c_str()).size(), IPC_MAX_PACKET_LEN);
    // A null text is sent as the empty text.
    EXPECT_EQ(plrLaunchAppPacket(nullptr, "src"), ipcWireMessage(2007, 0, IpcWire().str("").str("src")));
}

// Sends the whole table through one client to one capture. The packets pile up in the order sent,
// so the row with index k is found at packet index k.
TEST_F(PlrRpc, EverySenderSendsWhatItsBuilderBuilds)
{
    const auto& cases = everyOneWayMessage();
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        c.send(client.get());
        // The senders report nothing back, so the test has to wait for arrival. For index k that
        // is k + 1 packets in total; without the assertion a lost packet would make the next line
        // read past the end. Waiting before the next send also ties a failure to its own message.
        ASSERT_TRUE(capture->waitForPackets(k + 1)) << c.message;
        const IpcCapturedPacket p = capture->packets()[k];
        EXPECT_EQ(ipcTestHex(p.bytes), ipcTestHex(c.expected)) << c.message;
        // Zero tells the receiver that no answer is wanted. A value above it would promise a reply
        // that these senders do not read.
        EXPECT_EQ(p.outLen, 0u) << c.message;
    }
}

// Covers the message that waits for an answer: the sender returns what the server wrote, so both
// directions are checked here.
TEST_F(PlrRpc, BringToFrontReadsTheEightByteHandle)
{
    // The fixture answers 1, 2, ... 8 and the first byte is the lowest, hence 0x08...01. All eight
    // bytes count: a handle cut to 32 bits would come back as 0x04030201.
    EXPECT_EQ(plrBringToFrontRpc(client.get()), 0x0807060504030201u);
    ASSERT_TRUE(capture->waitForPackets(1));
    EXPECT_EQ(capture->packets()[0].bytes, ipcWireMessage(2001, 8));
    // The answer length is 8 even if the caller's pointers are narrower, because the handle
    // travels as a 64-bit number.
    EXPECT_EQ(capture->packets()[0].outLen, 8u);
}

// A player that is not there is an ordinary case for a caller: no exception, 0 in place of the
// handle, and the reason in the log.
TEST_F(PlrRpc, PlayerNotRunningLogsTheFailedSendAndGoesOn)
{
    // A name for which this test starts no server. The fixture's own client would not do, since
    // its capture is listening.
    auto absent = ipcClientCreate(ipcTestName("absent"));
    IpcLogCapture log;
    EXPECT_EQ(plrBringToFrontRpc(absent.get()), 0u);
    EXPECT_TRUE(log.contains("plrBringToFrontRpc: ipcSendToServer command failed, opcode = 2001"));
    // The failed send must end the exchange. Going on to read would wait for an answer to a
    // request that never left.
    EXPECT_FALSE(log.contains("ipcReadFromServer"));
    EXPECT_TRUE(log.contains("returning [0] from plrBringToFrontRpc()"));
    // A one-way sender has no result, so the log is the only place where its failure can be seen.
    plrLaunchAppRpc(absent.get(), "com.x", "");
    // Arguments are logged without quotes, so the empty source leaves nothing between the comma
    // and the bracket. The opening and the closing line are both expected, also when the send
    // failed.
    EXPECT_TRUE(log.contains("plrLaunchAppRpc(com.x, )"));
    EXPECT_TRUE(log.contains("plrLaunchAppRpc: ipcSendToServer command failed, opcode = 2007"));
    EXPECT_TRUE(log.contains("returning from plrLaunchAppRpc(com.x, )"));
}

// The token is a secret: the log shows *** in its place, while the user id stays readable.
TEST_F(PlrRpc, TokenNeverReachesTheLog)
{
    IpcLogCapture log;
    plrUpdateEffectRpc(client.get(), "user-42", "s3cr3t-t0ken");
    // Waits until the message is through, so that the lines logged around the send are there to be
    // searched.
    ASSERT_TRUE(capture->waitForPackets(1));
    EXPECT_TRUE(log.contains("plrUpdateEffectRpc(user-42, ***)"));
    EXPECT_TRUE(log.contains("returning from plrUpdateEffectRpc(user-42, ***)"));
    // Searches all captured lines, not just those of this sender. It looks for the first six
    // characters only, so a shortened token would be found as well.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    // The receiver still gets the token itself.
    EXPECT_EQ(
        capture->packets()[0].bytes, ipcWireMessage(2023, 0, IpcWire().str("user-42").str("s3cr3t-t0ken")));
}

// The senders apply the same checks as the builders, but have to say so in the log because they
// return nothing.
TEST_F(PlrRpc, BadArgumentsAreRefusedOrMadeSafe)
{
    IpcLogCapture log;
    const uint8_t b[1] = { 0 };
    // The two bad blocks go before the good message on purpose: had either been sent, it would
    // stand ahead of that message in the capture and spoil the count of one.
    plrMnsSyncTouchEventRpc(client.get(), b, -1);
    plrMnsSyncTabletEventRpc(client.get(), nullptr, 4);
    EXPECT_TRUE(log.contains("plrMnsSyncTouchEventRpc: invalid block of -1 bytes"));
    EXPECT_TRUE(log.contains("plrMnsSyncTabletEventRpc: invalid block of 4 bytes"));
    plrLaunchAppRpc(client.get(), nullptr, "src"); // a null text goes as the empty text
    ASSERT_TRUE(capture->waitForPackets(1));
    // Exactly one packet means that a refused block sends nothing at all, not even an empty
    // message.
    EXPECT_EQ(capture->count(), 1u);
    EXPECT_EQ(capture->packets()[0].bytes, ipcWireMessage(2007, 0, IpcWire().str("").str("src")));
    // A null client is logged with the opcode and the call returns. The opcode tells which message
    // was lost.
    plrLaunchAppRpc(nullptr, "com.x", "");
    EXPECT_TRUE(log.contains("plrLaunchAppRpc: no client, opcode = 2007"));
}

// The same messages, read by a separate process. This catches what a capture in the same process
// cannot, namely whether a real endpoint decodes them and answers.
TEST(PlrRpcPeer, AnotherPlayerProcessReadsTheMessagesAndAnswersBringToFront)
{
    ipcTestEnsureApp();
    IpcPeer player({ "player", "Nougat64", "--no-csm", "--decode", "plr" });
    // The peer's endpoint has to be up before the first send. Sending earlier would take the path
    // of a player that is not running, and the messages would be lost.
    ASSERT_TRUE(player.waitForLine("READY"));
    // The endpoint name is built from the instance name given to the peer above; both must say
    // Nougat64 or the client finds nobody.
    auto client = ipcClientCreate(utlObjectName("plr_Nougat64"));
    plrInstallApkRpc(client.get(), "/home/u/Downloads/x.apk", false, "", "");
    // 10.5 and 20.25 are exact in binary, so their printed form can be compared as text.
    plrMnsSyncMouseEventRpc(client.get(), 2, 10.5, 20.25, 0);
    // The other player answers 2001 with its window handle (the peer: its pid).
    EXPECT_EQ(plrBringToFrontRpc(client.get()), static_cast<uint64_t>(player.pid()));
    std::string line;
    // The lines are taken one after the other, so the three checks also pin that the messages were
    // handled in the order sent.
    ASSERT_TRUE(player.waitForLine("MSG", &line));
    // The peer prints the flag as 0, because it travels as a 32-bit number, and shows empty texts
    // as a pair of quotes.
    EXPECT_EQ(line, "MSG plrInstallApk(\"/home/u/Downloads/x.apk\", 0, \"\", \"\")");
    ASSERT_TRUE(player.waitForLine("MSG", &line));
    EXPECT_EQ(line, "MSG plrMnsSyncMouseEvent(2, 10.5, 20.25, 0)");
    ASSERT_TRUE(player.waitForLine("MSG", &line));
    EXPECT_EQ(line, "MSG plrBringToFront()");
}

// Running out of descriptors must not cost the player its endpoint. The test brings on the
// shortage, waits until the player reports it, ends it, and then expects a normal answer.
TEST(PlrRpcPeer, PlayerOutOfDescriptorsAnswersBringToFrontOnceTheyAreFree)
{
    // A player with few descriptors to spare, flooded with connections:
    // those beyond its limit wait, unaccepted, in the endpoint's backlog.
    ipcTestEnsureApp();
    // The 24 here is the descriptors left to the player. The 24 in the log text below is the
    // system's error number for too many open files; the two are unrelated, so changing one must
    // not change the other.
    IpcPeer player({ "player", "Pie64", "--no-csm", "--fd-headroom", "24" });
    ASSERT_TRUE(player.waitForLine("READY"));
    const std::string name = utlObjectName("plr_Pie64");
    std::vector<std::unique_ptr<IpcRawSocket>> flood;
    // 64 connections are well over the 24 spare descriptors. They still count as connected here,
    // because the system completes a connection while it waits in the backlog.
    for (int k = 0; k < 64; ++k) {
        flood.push_back(std::make_unique<IpcRawSocket>(name));
        ASSERT_TRUE(flood.back()->connected()) << k;
    }
    // The log comes from another process and may arrive late, so the text is looked for repeatedly
    // while the test pumps, not just once.
    const auto logged = [&](const std::string& text) {
        return ipcTestPump([&] { return player.errorText().find(text) != std::string::npos; });
    };
    ASSERT_TRUE(logged("cannot accept a connection on server " + name + ": 24(Too many open files)"))
        << player.errorText();

    // Released, it takes what waited and answers again; its endpoint stayed.
    flood.clear();
    // A new client, made after the flood is gone, so that its connection does not have to compete
    // with the 64 others.
    auto client = ipcClientCreate(name);
    EXPECT_EQ(plrBringToFrontRpc(client.get()), static_cast<uint64_t>(player.pid()));
    // The text stops at "after", so whatever follows in the log line is not pinned.
    EXPECT_TRUE(logged("server " + name + " accepts connections again after")) << player.errorText();
    // The endpoint has a path on disk. If the player had given it up during the shortage, clients
    // could no longer find it by name.
    EXPECT_TRUE(std::filesystem::exists(ipcEndpointPath(name)));
}

// Pins the edges of the table: 1999 and 2034 lie just outside it, 2030 is the gap inside.
TEST(PlrRpcTable, SignaturesAndNames)
{
    EXPECT_EQ(plrRpcSignature(2030), nullptr);
    EXPECT_EQ(plrRpcSignature(1999), nullptr);
    EXPECT_EQ(plrRpcSignature(2034), nullptr);
    // An empty signature is a known message without arguments, which callers must keep apart from
    // the null of an unknown opcode.
    EXPECT_STREQ(plrRpcSignature(2001), "");
    EXPECT_STREQ(plrRpcName(2027), "plrEnableClipwright");
    // The table's name differs from that of the sender, plrOnboardingOnDataChangedRpc, so one
    // cannot be derived from the other.
    EXPECT_STREQ(plrRpcName(2028), "plrOnboardingDataChanged");
}

} // namespace
