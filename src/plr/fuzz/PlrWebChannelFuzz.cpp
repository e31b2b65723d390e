// Fuzz target: the messages a banner page sends over its web channel, any
// bytes.
//
// The input is what the page's script hands its transport, one message a
// line: each line is parsed as the web engine's transport parses it (JSON;
// a JSON object reaches the channel, anything else goes nowhere) and
// handed to the channel of a banner view of its own (PlrBannerAdUi: "GmApi"
// on its channel, every message charged to the page's budget first, as
// PlrAdSlot.qml connects them); the answers the channel sends back are
// taken and dropped. Each input is a fresh page. A crash found here
// becomes a corpus entry (corpus-web-channel/) and a regression test in
// src/plr/test/PlrBannerAds_test.cpp.

#include "plr/eng/PlrBannerAdUi.h"

#include "PlrFuzzKit.h"
#include "ui/UiPageBudget.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlWebChannel>
#include <QWebChannelAbstractTransport>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// The page's end of the channel: what the page sends arrives through it.
class PageTransport : public QWebChannelAbstractTransport {
public:
    void sendMessage(const QJsonObject& message) override { answers += message.size(); }
    void receive(const QJsonObject& message) { emit messageReceived(message, this); }
    qsizetype answers = 0;
};

bool setUp()
{
    plrFuzzProduct();
    static int argc = 1;
    static char name[] = "plr_web_channel_fuzz";
    static char* argv[] = { name, nullptr };
    new QCoreApplication(argc, argv); // the process's own, for its life
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    if (size > 256 * 1024)
        return 0;
    auto banner = std::make_unique<PlrBannerAdUi>();
    auto transport = std::make_unique<PageTransport>();
    banner->webChannel()->connectTo(transport.get());
    banner->pageBudget()->chargeChannel(banner->webChannel());
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (const QByteArray& line : bytes.split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            transport->receive(doc.object());
    }
    // The channel's answers of property changes go out from the event loop.
    QCoreApplication::processEvents();
    banner->webChannel()->disconnectFrom(transport.get());
    return 0;
}
