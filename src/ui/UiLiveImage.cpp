/*
 * The setters store what they are given and ask for a repaint; paint() later draws from the stored
 * values alone.
 */
#include "ui/UiLiveImage.h"

#include <QPainter>

UiImageProvider::UiImageProvider(QObject* parent)
    : QObject(parent)
{
}

void UiImageProvider::setImage(const QImage& image)
{
    image_ = image;
    emit imageChanged();
}

UiLiveImage::UiLiveImage(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
}

void UiLiveImage::setImage(const QImage& image)
{
    image_ = image;
    // Only schedules the repaint, so several setters called in a row can end in one paint().
    update();
}

void UiLiveImage::setDrawWidth(double width)
{
    width_ = width;
    setImplicitWidth(width > 0 ? width : 0.0); // NaN and less: none
    update();
}

void UiLiveImage::setDrawHeight(double height)
{
    height_ = height;
    setImplicitHeight(height > 0 ? height : 0.0);
    update();
}

void UiLiveImage::paint(QPainter* painter)
{
    if (image_.isNull() || width_ <= 0 || height_ <= 0)
        return;
    // The whole image fills the target whatever its proportions: 100 x 50 drawn at 80 x 80 comes
    // out stretched.
    painter->drawImage(QRectF(0, 0, width_, height_), image_);
}
