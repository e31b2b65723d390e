#pragma once
// The few calls the lower parts of the player make into the upper ones. Each
// part includes only the parts below it (README.md, "Parts"), so the
// window's share of a stop and of a machine error, and the command line's
// action at the first Ready, reach base and guest through these pointers.
// The process part sets them before main runs (process/PlrHosts.cpp); a
// pointer not set is skipped.

struct PlrHooks {
    // window/PlrActions.h
    void (*closeOnScreenKeyboard)() = nullptr;
    void (*toggleEcoMode)(bool enable) = nullptr;
    // window/PlrUiGeometry.h
    void (*saveGeometry)() = nullptr;
    // window/PlrUi.h
    void (*hideMainWindow)(bool closeChildren) = nullptr;
    // qml/PlrBackend.h (window/PlrScreenRecordControl.cpp)
    void (*stopRecording)() = nullptr;
    // process/PlrHandover.h
    void (*performCommandLineAction)(bool handover) = nullptr;
};

// The one record of the process; set once, before any thread reads it.
PlrHooks& plrHooks();
