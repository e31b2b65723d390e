#pragma once
// The recorded input events of a macro: one class a kind of input, each with
// its JSON record ("Timestamp", "EventType" and the kind's own keys) and its
// replay, which mirrors the event to the instances this one drives and then
// hands it on to the engine, the guest or the player.
//
//   auto event = mnsConvertJsonObjToEvent(record);   // null: logged, refused
//   if (event) event->play(false);

#include "mns/Mns.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class MnsInputEvent {
public:
    virtual ~MnsInputEvent() = default;
    // The event's record in the macro files' JSON model (MnsFile.h); the
    // base has none (an empty object).
    virtual boost::json::object record() const;
    // Replays the event now. fromSync: it came from a driving instance and is
    // not mirrored again. Any thread but the GUI thread's input entries; the
    // macro mutex must not be held.
    virtual void play(bool fromSync);
    virtual std::unique_ptr<MnsInputEvent> clone() const = 0;

    int64_t Timestamp = 0; // milliseconds from the start of the recording

protected:
    MnsInputEvent() = default;
    MnsInputEvent(const MnsInputEvent&) = default;
    MnsInputEvent& operator=(const MnsInputEvent&) = default;
    // "Timestamp" and "EventType" of every record.
    boost::json::object header(const char* eventType) const;
};

using MnsEventList = std::vector<std::unique_ptr<MnsInputEvent>>;

class MnsKeyEvent : public MnsInputEvent {
public:
    MnsKeyEvent() = default;
    MnsKeyEvent(int keyCode, int kind)
        : keyCode(keyCode)
        , kind(kind)
    {
    }
    boost::json::object record() const override;
    void play(bool fromSync) override;
    std::unique_ptr<MnsInputEvent> clone() const override { return std::make_unique<MnsKeyEvent>(*this); }

    int keyCode = 1; // internal key code, "Undefined" by default
    int kind = 2; // 1 down, 2 up
};

class MnsMouseEvent : public MnsInputEvent {
public:
    MnsMouseEvent() = default;
    MnsMouseEvent(int type, double x, double y, int delta)
        : type(type)
        , X(x)
        , Y(y)
        , delta(delta)
    {
    }
    boost::json::object record() const override;
    void play(bool fromSync) override;
    std::unique_ptr<MnsInputEvent> clone() const override { return std::make_unique<MnsMouseEvent>(*this); }

    int type = 0; // the player's mouse event type (3 move .. 14 wheel)
    double X = 0; // percent of the display
    double Y = 0;
    int delta = 0; // wheel delta
};

class MnsImeEvent : public MnsInputEvent {
public:
    MnsImeEvent() = default;
    explicit MnsImeEvent(std::string text)
        : text(std::move(text))
    {
    }
    boost::json::object record() const override;
    void play(bool fromSync) override;
    std::unique_ptr<MnsInputEvent> clone() const override { return std::make_unique<MnsImeEvent>(*this); }

    std::string text; // UTF-8
};

class MnsUiEvent : public MnsInputEvent {
public:
    MnsUiEvent() = default;
    explicit MnsUiEvent(std::string name)
        : name(std::move(name))
    {
    }
    boost::json::object record() const override;
    void play(bool fromSync) override;
    std::unique_ptr<MnsInputEvent> clone() const override { return std::make_unique<MnsUiEvent>(*this); }

    std::string name; // "UiBack" .. "UiShake"
};

class MnsUiVolumeSetEvent : public MnsUiEvent {
public:
    MnsUiVolumeSetEvent() = default;
    MnsUiVolumeSetEvent(bool mute, int level, int maxLevel)
        : mute(mute)
        , level(level)
        , maxLevel(maxLevel)
    {
    }
    boost::json::object record() const override;
    void play(bool fromSync) override;
    std::unique_ptr<MnsInputEvent> clone() const override
    {
        return std::make_unique<MnsUiVolumeSetEvent>(*this);
    }

    bool mute = false;
    int level = -1;
    int maxLevel = -1;
};

class MnsGamepadAnalogEvent : public MnsInputEvent {
public:
    boost::json::object record() const override;
    std::unique_ptr<MnsInputEvent> clone() const override
    {
        return std::make_unique<MnsGamepadAnalogEvent>(*this);
    }

    int packetNumber = 0;
    int buttons = 0;
    int leftTrigger = 0;
    int rightTrigger = 0;
    int leftStickX = 0;
    int leftStickY = 0;
    int rightStickX = 0;
    int rightStickY = 0;
};

// A new event from one record, or null when the record is invalid (logged
// under MNS with the key or value at fault).
std::unique_ptr<MnsInputEvent> mnsConvertJsonObjToEvent(const boost::json::object& record);

// Mouse event type <-> "EventType" name: "" for another type, 0 for another name.
const char* mnsMouseEventName(int type);
int mnsMouseEventType(std::string_view name);
// The button-down types (left, middle, right, X1, X2).
bool mnsIsMouseButtonDown(int type);

// UI event name <-> the code the player and the mirror take ("UiBack" 0 ..
// "UiShake" 5); -1 for a name outside the table.
int mnsUiEventCode(const std::string& name);
const char* mnsUiEventName(int code);

// A number of a record as an int: rounded, halves away from zero, and held to
// the int range (a value outside it, or not finite, is clamped; NaN is 0).
int mnsRoundToInt(double value);
