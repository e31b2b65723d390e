/*
 * Leads Qt's per-scheme handlers and the player's own opener into open(), which records each
 * address in two spellings. Both routes hold this object, so the destructor removes them; only the
 * opener answers with `opens`.
 */
#include "PlrTestUrls.h"

#include "ui/UiOpen.h"

#include <QDesktopServices>

namespace {
const char* const kSchemes[] = { "http", "https", "file", "ftp", "javascript", "mailto" };
}

PlrTestUrls::PlrTestUrls()
{
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
    uiSetOpenerForTest([this](const QUrl& url) {
        open(url);
        return opens;
    });
}

PlrTestUrls::~PlrTestUrls()
{
    uiSetOpenerForTest({});
    for (const char* scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void PlrTestUrls::open(const QUrl& url)
{
    urls.push_back(url.toString().toStdString());
    encoded.push_back(url.toString(QUrl::FullyEncoded).toStdString());
}
