/*
 * Sends a picture of the guest display out for translation and shows the answer. The render
 * window's area is grabbed from the screen, encoded and uploaded on a worker, and the reply is
 * decoded and handed to the GUI through the one shared image provider. Each failure detected on
 * the way reports false and ends the request.
 */
#include "plr/window/PlrScreenTranslation.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/window/PlrInputWindow.h"

#include "cld/Cld.h"
#include "ui/Ui.h"
#include "ui/UiLiveImage.h"
#include "xpl/Xlog.h"

#include <QBuffer>
#include <QImage>
#include <QQuickWindow>
#include <QScreen>

namespace {

void reportTranslation(bool success) { plrMainTranslatedImageResponse(success); }

// The worker's part: the picture as JPEG, uploaded.
void uploadScreenForTranslation(const QImage& shot)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    // A grab that gave no picture arrives here as a null image and is reported like a failed
    // encoding.
    if (shot.isNull() || !buffer.open(QIODevice::WriteOnly) || !shot.save(&buffer, "JPG")) {
        XLOGE(XLOG_MOD_PLR, "{}: the screen's picture cannot be encoded", __func__);
        reportTranslation(false);
        return;
    }
    cldTranslateImageAsync(jpeg.toStdString(), plrOnTranslatedImageReply);
}

} // namespace

UiImageProvider* plrImageProvider()
{
    static UiImageProvider* provider = new UiImageProvider; // lives as long as the process
    return provider;
}

void plrTranslateScreen()
{
    uiSetContextProperty(QStringLiteral("LiveImageProvider"), plrImageProvider());
    const PlrGlobals& g = plrGlobals();
    QScreen* screen = g.mainWindow ? g.mainWindow->screen() : nullptr;
    if (!screen || !g.renderWindow) {
        XLOGE(XLOG_MOD_PLR, "{}: no guest display to grab", __func__);
        reportTranslation(false);
        return;
    }
    // The render window's area, relative to its screen.
    const QRect area = QRect(g.renderWindow->mapToGlobal(QPoint(0, 0)), g.renderWindow->size())
                           .translated(-screen->geometry().topLeft());
    // A window at global (2020, 150) on a screen starting at (1920, 0) is grabbed at (100, 150).
    // The pixmap becomes a QImage here because QPixmap belongs to the GUI thread, while the worker
    // needs the pixels.
    const QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    if (!plrStartWorker("uploadScreenForTranslation", [shot] { uploadScreenForTranslation(shot); }))
        reportTranslation(false);
}

void plrOnTranslatedImageReply(int error, const std::string& body)
{
    if (error != 0) {
        XLOGW(XLOG_MOD_PLR, "{}: the translation failed: error {}", __func__, error);
        reportTranslation(false);
        return;
    }
    const QImage translated = QImage::fromData(QByteArray::fromStdString(body), "JPG");
    if (translated.isNull()) {
        XLOGE(XLOG_MOD_PLR, "{}: the translation's {} bytes are no JPEG picture", __func__, body.size());
        reportTranslation(false);
        return;
    }
    plrRunOnGui(PlrHandover::Auto, [translated] {
        // The picture is set before success is reported, so whoever reacts to the report finds the
        // new one.
        plrImageProvider()->setImage(translated);
        reportTranslation(true);
    });
}
