#pragma once
// The runtimes of the controls that act on keys rather than draw touches:
// State (switches a tag of the active tag set), SendOriginalKeys (hands every
// key event it is offered to the guest as well), DontForwardKeys (keeps
// unmapped keys from the guest), Alias (feeds KeyIn's events back into the
// engine as KeyOut's key) and Callback (a marker whose position follows its
// anchors). Everything here runs with the engine mutex held (ImapState.h).

#include "imap/runtimes/ImapRt.h"

#include <deque>

class ImapControlState;
class ImapControlSendOriginalKeys;
class ImapControlDontForwardKeys;
class ImapControlAlias;
class ImapControlCallback;

class ImapRtState final : public ImapRt {
public:
    explicit ImapRtState(ImapControlState& control);
    ~ImapRtState() override;

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    void onTimerEvent(int64_t& nowNs) override;
    // The tag and toggleOn survive: they end with the scheme.
    void release() override { }
    ImapControl* getControl() override;

    // A key event of the control (fromUser) or a delayed one applied now: with
    // a Delay, a user event only joins the queue.
    void onUserEvent(int32_t code, bool fromUser);

    ImapControlState& control;
    bool toggleOn = false;
    int64_t lastAppliedTime = 0; // engine clock, ns
    std::deque<int64_t> pendingEvents; // engine clock, ns, oldest first
};

class ImapRtSendOriginalKeys final : public ImapRt {
public:
    explicit ImapRtSendOriginalKeys(ImapControlSendOriginalKeys& control);
    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    ImapControl* getControl() override;

    ImapControlSendOriginalKeys& control;
};

class ImapRtDontForwardKeys final : public ImapRt {
public:
    // Sets forwardAllKeys until the next package activation.
    explicit ImapRtDontForwardKeys(ImapControlDontForwardKeys& control);
    ImapControl* getControl() override;

    ImapControlDontForwardKeys& control;
};

class ImapRtAlias final : public ImapRt {
public:
    // Registers KeyIn and KeyOut: both count as mapped keys.
    explicit ImapRtAlias(ImapControlAlias& control);
    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    ImapControl* getControl() override;

    ImapControlAlias& control;
};

class ImapRtCallback final : public ImapRt {
public:
    explicit ImapRtCallback(ImapControlCallback& control);
    ImapControl* getControl() override;
    void reanchor() override;

    ImapControlCallback& control;
    double x = 0; // percent; set by the control update
    double y = 0;
};
