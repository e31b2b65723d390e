#pragma once
// Catches the addresses the player opens in the host's browser
// (QDesktopServices) while it exists, for every scheme the player could
// hand over.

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

public slots:
    void open(const QUrl& url);
};
