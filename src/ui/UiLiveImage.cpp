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
    update();
}

void UiLiveImage::setDrawWidth(double width)
{
    width_ = width;
    update();
}

void UiLiveImage::setDrawHeight(double height)
{
    height_ = height;
    update();
}

void UiLiveImage::paint(QPainter* painter)
{
    if (image_.isNull() || width_ <= 0 || height_ <= 0)
        return;
    painter->drawImage(QRectF(0, 0, width_, height_), image_);
}
