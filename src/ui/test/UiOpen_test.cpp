// Addresses and files handed to the desktop: what xdg-open's end tells,
// with a stand-in xdg-open first on PATH that records its argument and
// ends as the case says.
#include "UiTestSupport.h"

#include "ui/UiOpen.h"

#include "testkit/KboTest.h"
#include "xpl/Xproc.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Web pages only: http and https in any case, with a host. The address
// comes back as parsed (scheme and host in lower case), anything else as
// an empty QUrl.
TEST(UiWebAddress, OnlyHttpAndHttpsAddressesWithAHostAreWebAddresses)
{
    const struct {
        const char* text;
        const char* web; // FullyEncoded; empty: no web address
    } cases[] = {
        { "https://example.org/page?a=1&b=2#top", "https://example.org/page?a=1&b=2#top" },
        { "http://example.org", "http://example.org" },
        { "HTTPS://Example.ORG/Path", "https://example.org/Path" },
        { "hTtP://127.0.0.1:8080/", "http://127.0.0.1:8080/" },
        { "http://[::1]/", "http://[::1]/" },
        { "https://example.org/a b", "https://example.org/a%20b" }, // mended as QUrl mends it
        // No host.
        { "https:///nohost", "" },
        { "http://", "" },
        { "http:example.org", "" },
        { "https:/example.org", "" },
        { "http://:80/", "" },
        { "http://user@/page", "" },
        // Other schemes, with a host or without.
        { "file:///etc/passwd", "" },
        { "file://example.org/share/x", "" },
        { "qrc:/plr.qml", "" },
        { "data:text/html,<b>x</b>", "" },
        { "javascript:alert(1)", "" },
        { "JavaScript://example.org/%0Aalert(1)", "" },
        { "ftp://example.org/a", "" },
        { "mailto:someone@example.org", "" },
        // Empty, blanks, relative, unparsable.
        { "", "" },
        { " ", "" },
        { " https://example.org/", "" },
        { "https://example.org ", "" }, // a blank in the host
        { "https://example.org/ ", "https://example.org/%20" }, // in the path: mended
        { "\thttps://example.org/\n", "" },
        { "example.org/page", "" },
        { "//example.org/page", "" },
        { "/page", "" },
        { "https://example.org:99999/", "" },
        { "https://exa mple.org/", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QUrl url = uiWebAddress(QString::fromUtf8(c.text));
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), c.web);
        EXPECT_EQ(url.isEmpty(), *c.web == '\0');
    }
    // A caller that wants a clean address parses strictly.
    EXPECT_TRUE(uiWebAddress(QStringLiteral("https://example.org/a b"), QUrl::StrictMode).isEmpty());
    EXPECT_EQ(uiWebAddress(QStringLiteral("https://example.org/a%20b"), QUrl::StrictMode).host(),
        QStringLiteral("example.org"));
}

class UiOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(kboTestGuiApp(), nullptr);
        bin_ = kboTestRoot() / "open-bin";
        fs::create_directories(bin_);
        path_ = xprocGetEnv("PATH");
        xprocSetEnv("PATH", bin_.string() + ":" + path_);
    }
    void TearDown() override { xprocSetEnv("PATH", path_); }

    // The stand-in: records its argument, then runs `then` ("exit 3",
    // "exec sleep 5", ...).
    void fakeXdgOpen(const std::string& then)
    {
        fs::remove(args());
        const fs::path script = bin_ / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" << args().string() << "'\n"
                              << then << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    fs::path args() const { return kboTestRoot() / "open-args"; }
    std::string recorded() const
    {
        std::ifstream in(args());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Opens and waits for the answer.
    std::optional<bool> open(const QUrl& url)
    {
        std::optional<bool> answer;
        uiOpenExternally(url, [&](bool opened) { answer = opened; });
        uiTestWaitFor([&] { return answer.has_value(); });
        return answer;
    }

    fs::path bin_;
    std::string path_;
};

TEST_F(UiOpen, TheAnswerSaysWhetherAProgramTookTheAddress)
{
    struct Case {
        const char* then;
        bool opened;
    } cases[] = {
        { "exit 0", true }, // handed to the program (or one already running)
        { "exit 3", false }, // xdg-open: no method available (no browser)
        { "exit 4", false }, // the program failed at once
        { "exec sleep 5", true }, // xdg-open runs the program itself: it started
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.then);
        fakeXdgOpen(c.then);
        EXPECT_EQ(open(QUrl(QStringLiteral("https://example.org/page?a=1&b=2"))), c.opened);
        EXPECT_EQ(recorded(), "https://example.org/page?a=1&b=2\n");
    }
}

TEST_F(UiOpen, AFileGoesAsItsPathAndOtherAddressesAreRefused)
{
    fakeXdgOpen("exit 0");
    const fs::path video = kboTestRoot() / "my videos" / "Recording 1.mp4";
    EXPECT_EQ(open(QUrl::fromLocalFile(QString::fromStdString(video.string()))), true);
    EXPECT_EQ(recorded(), video.string() + "\n");

    for (const char* refused :
        { "javascript:alert(1)", "mailto:someone@example.org", "https:///nohost", "" }) {
        SCOPED_TRACE(refused);
        fakeXdgOpen("exit 0");
        EXPECT_EQ(open(QUrl(QString::fromLatin1(refused))), false);
        EXPECT_FALSE(fs::exists(args()));
    }
}

TEST_F(UiOpen, WithoutXdgOpenNothingOpensAndATestOpenerStandsInForTheDesktop)
{
    // PATH without any xdg-open.
    xprocSetEnv("PATH", bin_.string());
    fs::remove(bin_ / "xdg-open");
    EXPECT_EQ(open(QUrl(QStringLiteral("https://example.org/"))), false);

    std::vector<QString> asked;
    uiSetOpenerForTest([&](const QUrl& url) {
        asked.push_back(url.toString());
        return url.host() == QLatin1String("good.example");
    });
    EXPECT_EQ(open(QUrl(QStringLiteral("https://good.example/"))), true);
    EXPECT_EQ(open(QUrl(QStringLiteral("https://bad.example/"))), false);
    uiSetOpenerForTest({});
    EXPECT_EQ(asked, (std::vector<QString> { "https://good.example/", "https://bad.example/" }));
}

} // namespace
