#pragma once
// Catches the addresses the player hands to the host's desktop (the
// browser, the video player: uiOpenExternally, and QDesktopServices) while
// it exists, for every scheme the player could hand over. `opens` is the
// desktop's answer to uiOpenExternally: false plays a machine without the
// program (no browser, no video player).

#include <QObject>
#include <QUrl>

#include <string>
#include <vector>

class PlrTestUrls : public QObject {
    Q_OBJECT
public:
    PlrTestUrls();
    ~PlrTestUrls() override;
    std::vector<std::string> urls;
    // The same, as xdg-open gets them (fully percent-encoded).
    std::vector<std::string> encoded;
    bool opens = true;

public slots:
    void open(const QUrl& url);
};
