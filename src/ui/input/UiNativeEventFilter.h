#pragma once
// The native event filter of the application: every X event Qt reads passes
// it before Qt handles it. The X11 layer turns the events of our windows into
// window messages; the filter hands key, mouse, raw-input, focus and
// activation messages to the input host (uiInputHost) and tells Qt whether
// to drop the event.

#include "ui/input/UiInput.h"
#include "xwin/XwinMsg.h"

#include <QAbstractNativeEventFilter>

class UiNativeEventFilter : public QAbstractNativeEventFilter {
public:
    ~UiNativeEventFilter() override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

    // One message through the filter's branches; true when consumed.
    static bool handleMessage(const XwinMsg& msg);
};

// The raw-input branch (WM_INPUT); true when consumed.
bool uiHandleRawInput(const XwinMsg& msg);
