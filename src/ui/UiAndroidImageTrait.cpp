/*
 * Copies one row of the image table into Qt types at construction, so that QML reads ready-made
 * constants and never touches the table itself.
 */
#include "ui/UiAndroidImageTrait.h"

#include "utl/UtlImageTraits.h"

#include <QCoreApplication>
#include <QQmlEngine>

UiAndroidImageTrait::UiAndroidImageTrait(QObject* parent)
    : QObject(parent)
{
}

UiAndroidImageTrait::UiAndroidImageTrait(const UtlAndroidImageTraits& row)
    : imageName_(QString::fromStdString(row.imageName))
    , is64Bit_(row.is64Bit)
    , guestOs_(QString::fromStdString(row.guestOs))
    , displayName_(QCoreApplication::translate("QObject", row.displayName.c_str()))
    , shortDisplayName_(QString::fromStdString(row.shortDisplayName))
{
    for (const std::string& h : row.supportedHypervisors)
        supportedHypervisors_.append(QString::fromStdString(h));
    for (const std::string& e : row.supportedGraphicsEngines)
        supportedGraphicsEngines_.append(QString::fromStdString(e));
    // Without this, an object that has no parent and reaches QML from an invokable call becomes
    // the engine's to garbage-collect.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
}

UiAndroidImageTrait::~UiAndroidImageTrait() = default;
