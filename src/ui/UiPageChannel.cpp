// A page's web channel messages charged to its budget before the channel
// reads them. The web view hands each message of its page to the channel
// through a transport of its own (a QWebChannelAbstractTransport the view
// makes and connects the channel to); the channel's reading of a message
// that is no call of ours (no type, an unknown object or method) costs as
// much as a call and makes Qt warn. So a gate goes before the channel on
// each of its transports: the gate hears a message first and charges it;
// over the budget, the channel is disconnected from the transport before it
// hears the message, and hears that page no more.
#include "ui/UiPageBudget.h"

#include "xpl/Xlog.h"

#include <QPointer>
#include <QWebChannel>
#include <QWebChannelAbstractTransport>
#include <QtCore/private/qobject_p.h>

#include <algorithm>
#include <vector>

class UiPageChannelGate : public QObject {
public:
    UiPageChannelGate(QWebChannel* channel, UiPageBudget* budget)
        : QObject(budget)
        , channel_(channel)
        , budget_(budget)
    {
    }

    QWebChannel* channel() const { return channel_; }

    // Goes before the channel on each transport it is connected to; hears a
    // transport cut off again once the budget has restarted for a new page.
    void watch()
    {
        if (!channel_)
            return;
        std::erase_if(transports_, [](const Transport& t) { return t.transport.isNull(); });
        // The channel listens to each transport it is connected to for that
        // transport's end (QWebChannel::connectTo): they are among its
        // senders, which Qt tells no other way.
        for (QObject* sender : QObjectPrivate::get(channel_)->senderList()) {
            auto* transport = qobject_cast<QWebChannelAbstractTransport*>(sender);
            if (!transport || find(transport))
                continue;
            transports_.push_back({ transport, false });
            gate(transport);
        }
        if (budget_->stopped())
            return;
        for (Transport& t : transports_) {
            if (t.cut) {
                t.cut = false;
                gate(t.transport);
            }
        }
    }

private:
    struct Transport {
        QPointer<QWebChannelAbstractTransport> transport;
        bool cut; // over the budget: the channel is not connected to it
    };

    Transport* find(QWebChannelAbstractTransport* transport)
    {
        auto it = std::find_if(transports_.begin(), transports_.end(),
            [transport](const Transport& t) { return t.transport == transport; });
        return it == transports_.end() ? nullptr : &*it;
    }

    // Connects in this order: the gate's charge, the channel, the gate's end
    // of the message. A signal calls its slots in the order they were
    // connected.
    void gate(QWebChannelAbstractTransport* transport)
    {
        disconnect(transport, nullptr, this, nullptr);
        channel_->disconnectFrom(transport);
        connect(transport, &QWebChannelAbstractTransport::messageReceived, this,
            [this, transport] { charge(transport); });
        channel_->connectTo(transport);
        connect(transport, &QWebChannelAbstractTransport::messageReceived, this,
            [this] { budget_->endMessage(); });
    }

    void charge(QWebChannelAbstractTransport* transport)
    {
        if (budget_->beginMessage() || !channel_)
            return;
        // Disconnected now, the channel misses this message too.
        channel_->disconnectFrom(transport);
        if (Transport* t = find(transport); t && !t->cut) {
            t->cut = true;
            XLOGI(XLOG_MOD_UI, "{}: its web channel hears it no more", budget_->name().toStdString());
        }
    }

    QPointer<QWebChannel> channel_;
    UiPageBudget* budget_;
    std::vector<Transport> transports_;
};

void UiPageBudget::chargeChannel(QObject* channel)
{
    auto* webChannel = qobject_cast<QWebChannel*>(channel);
    if (!webChannel)
        return;
    UiPageChannelGate* gate = nullptr;
    for (QObject* child : children()) {
        auto* g = dynamic_cast<UiPageChannelGate*>(child);
        if (g && g->channel() == webChannel)
            gate = g;
    }
    if (!gate)
        gate = new UiPageChannelGate(webChannel, this);
    gate->watch();
}
