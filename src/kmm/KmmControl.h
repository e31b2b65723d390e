#pragma once
// The control wrappers of a scheme: one Qt object per control, of one class
// per control type (KmmControlTap, ..., KmmControlSmartScroll), each holding
// by value the engine's record of that type (ImapControls.h) and the two
// guidance members the scheme file keeps for every control.
//
// A wrapper has no Qt parent and is owned by one scheme's control list
// (KmmCfg.h). Copies of schemes and cfgs never share wrappers: they clone them.
//
//   std::unique_ptr<KmmControl> c = fromJson(object);   // by "Type"; KmmCfg.h
//   boost::json::object o = c->toJson();                // "$type", "Type", ...
//   std::unique_ptr<KmmControl> copy = c->clone();      // shares nothing
//   imapSetActivePackage({c->imapControl()}, package);  // the record

#include "imap/records/ImapControls.h"

#include <QObject>
#include <QString>

#include <boost/json/fwd.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The Qt object under every wrapper; never has a parent.
class KmmControlBase : public QObject {
public:
    KmmControlBase()
        : QObject(nullptr)
    {
    }
    // A copy is a new object: nothing of the source's Qt side comes along.
    KmmControlBase(const KmmControlBase&)
        : QObject(nullptr)
    {
    }
    KmmControlBase& operator=(const KmmControlBase&) = delete;
};

class KmmControl : public KmmControlBase {
public:
    KmmControl() = default;
    // Reads "GuidanceCategory" (string, default empty) and "Guidance" (object
    // of strings, default empty); throws the JSON layer's errors for a value
    // that is no object or a member of the wrong kind.
    explicit KmmControl(const boost::json::value& json);
    KmmControl(const KmmControl&) = default;
    ~KmmControl() override;

    // The control as the scheme file holds it: "$type" ("Tap, Kestrabox"),
    // "Type", the record's members, the wrapper's own members (Zoom),
    // "GuidanceCategory", "Guidance".
    virtual boost::json::object toJson() const;
    // A new wrapper of the same class with equal values, owned by the caller.
    virtual std::unique_ptr<KmmControl> clone() const = 0;
    // The embedded record; valid as long as the wrapper.
    virtual ImapControl* imapControl() = 0;
    virtual const ImapControl* imapControl() const = 0;
    // The scheme file's "Type" ("Tap").
    std::string_view typeName() const;

    QString GuidanceCategory;
    std::map<std::string, std::string> Guidance;

protected:
    // The members toJson writes before the guidance, after the record's.
    virtual void ownMembersToJson(boost::json::object&) const { }
};

// The Qt properties of the editor and the overlay (KmmControlProps.cpp):
// each class but GenericSwipe has its own meta-object ("KmmControlTap",
// superclass QObject) with one property per setting of its record and a
// change signal each, "std::vector<QString>" for key lists and script
// lines. A write that changes a number, flag or text stores it, tells the
// editor (kmmEditorOnControlChanged) and notifies; key lists (" + " texts,
// one per binding) and script lines always do. The x and y of Zoom and
// MouseZoom are the wrapper's and do not tell the editor. For any other type
// name (GenericSwipe) QObject's.
const QMetaObject* kmmControlMetaObject(std::string_view type);
void* kmmControlMetacast(KmmControl* control, std::string_view type, const char* name);
int kmmControlMetacall(
    KmmControl* control, std::string_view type, QMetaObject::Call call, int id, void** args);

// The common part of the 24 classes: the record of type Record, by value.
template <class Record, class Self> class KmmControlOf : public KmmControl {
public:
    KmmControlOf() = default;
    explicit KmmControlOf(const boost::json::value& json)
        : KmmControl(json)
        , record(json)
    {
    }
    KmmControlOf(const KmmControlOf&) = default;

    std::unique_ptr<KmmControl> clone() const override
    {
        return std::make_unique<Self>(static_cast<const Self&>(*this));
    }
    ImapControl* imapControl() override { return &record; }
    const ImapControl* imapControl() const override { return &record; }

    // Here, not in KmmControl: a wrapper being destroyed falls back to
    // QObject's once its record is gone.
    const QMetaObject* metaObject() const override { return kmmControlMetaObject(type()); }
    void* qt_metacast(const char* name) override { return kmmControlMetacast(this, type(), name); }
    int qt_metacall(QMetaObject::Call call, int id, void** args) override
    {
        return kmmControlMetacall(this, type(), call, id, args);
    }

    Record record;

private:
    static std::string_view type()
    {
        static const std::string_view name = imapControlTypeName(Record());
        return name;
    }
};

class KmmControlTap final : public KmmControlOf<ImapControlTap, KmmControlTap> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlTapRepeat final : public KmmControlOf<ImapControlTapRepeat, KmmControlTapRepeat> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlDpad final : public KmmControlOf<ImapControlDpad, KmmControlDpad> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlPan final : public KmmControlOf<ImapControlPan, KmmControlPan> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlRotate final : public KmmControlOf<ImapControlRotate, KmmControlRotate> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlEdgeScroll final : public KmmControlOf<ImapControlEdgeScroll, KmmControlEdgeScroll> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlSwipe final : public KmmControlOf<ImapControlSwipe, KmmControlSwipe> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlScroll final : public KmmControlOf<ImapControlScroll, KmmControlScroll> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlState final : public KmmControlOf<ImapControlState, KmmControlState> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlScript final : public KmmControlOf<ImapControlScript, KmmControlScript> {
public:
    using KmmControlOf::KmmControlOf;
};

// x and y are the editor's, never stored in the file.
class KmmControlMouseZoom final : public KmmControlOf<ImapControlMouseZoom, KmmControlMouseZoom> {
public:
    using KmmControlOf::KmmControlOf;
    double x = 0;
    double y = 0;
};

class KmmControlTilt final : public KmmControlOf<ImapControlTilt, KmmControlTilt> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlMOBASkill final : public KmmControlOf<ImapControlMOBASkill, KmmControlMOBASkill> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlMOBADpad final : public KmmControlOf<ImapControlMOBADpad, KmmControlMOBADpad> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlFreeLook final : public KmmControlOf<ImapControlFreeLook, KmmControlFreeLook> {
public:
    using KmmControlOf::KmmControlOf;
};

// Besides its record: x and y (the editor's, never stored), "Amplitude"
// (default 20), "Acceleration" (default 1) and "KeyWheel" (default empty),
// all three read and written back.
class KmmControlZoom final : public KmmControlOf<ImapControlZoom, KmmControlZoom> {
public:
    KmmControlZoom() = default;
    explicit KmmControlZoom(const boost::json::value& json);
    KmmControlZoom(const KmmControlZoom&) = default;

    double x = 0;
    double y = 0;
    double Amplitude = 20;
    double Acceleration = 1;
    QString KeyWheel;

protected:
    void ownMembersToJson(boost::json::object& out) const override;
};

class KmmControlSendOriginalKeys final
    : public KmmControlOf<ImapControlSendOriginalKeys, KmmControlSendOriginalKeys> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlDontForwardKeys final
    : public KmmControlOf<ImapControlDontForwardKeys, KmmControlDontForwardKeys> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlAlias final : public KmmControlOf<ImapControlAlias, KmmControlAlias> {
public:
    using KmmControlOf::KmmControlOf;
    KmmControlAlias() = delete;
};

class KmmControlCallback final : public KmmControlOf<ImapControlCallback, KmmControlCallback> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlLockCursor final : public KmmControlOf<ImapControlLockCursor, KmmControlLockCursor> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlNativeCursor final : public KmmControlOf<ImapControlNativeCursor, KmmControlNativeCursor> {
public:
    using KmmControlOf::KmmControlOf;
};

class KmmControlGenericSwipe final : public KmmControlOf<ImapControlGenericSwipe, KmmControlGenericSwipe> {
public:
    using KmmControlOf::KmmControlOf;
    KmmControlGenericSwipe() = delete;
};

class KmmControlSmartScroll final : public KmmControlOf<ImapControlSmartScroll, KmmControlSmartScroll> {
public:
    using KmmControlOf::KmmControlOf;
};

using KmmControlList = std::vector<std::unique_ptr<KmmControl>>;

// Deletes every wrapper of a scheme's control list and empties it.
void kmmDeleteControls(KmmControlList& controls);

// The control factory: the wrapper of one object of a scheme's
// "GameControls", chosen by its "Type" (a required string, compared exactly);
// null, logged "Ignoring unknown Control type {}", for any other type. Throws
// the JSON layer's or the record's errors otherwise (the file is rejected).
std::unique_ptr<KmmControl> fromJson(const boost::json::value& json);
// A new wrapper of the type with its default values; null for an unknown
// type and for "Alias" and "GenericSwipe", which have no default.
std::unique_ptr<KmmControl> kmmNewControl(std::string_view type);
