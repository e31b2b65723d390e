/*
 * Keeps the values that QML reads as properties of this object and announces their changes. A
 * setter stores its value, then emits the matching signal without comparing old and new, so
 * bindings re-evaluate even after an equal write. The exit promotion model is the exception: it is
 * swapped silently.
 */
#include "plr/face/PlrBackend.h"

#include "plr/eng/PlrNotification.h"
#include "plr/window/PlrActions.h"

#include <QQmlEngine>

namespace {

QVariantList fourInts(int a, int b, int c, int d) { return { a, b, c, d }; }

} // namespace

PlrBackend::PlrBackend(QObject* parent, std::shared_ptr<QObject> exitPromotion)
    : QObject(parent)
    , glWinRect(fourInts(0, 0, 0, 0))
    , plrWinOffsets(fourInts(0, 0, 0, 0))
    , inputWinOffsets(fourInts(0, 0, 0, 0))
    , mExitPromotion(std::move(exitPromotion))
{
    // Written straight to the member: nothing can be connected to the signal during construction.
    pDiskOptimizationOnboarding = plrDiskOptimizationOnboardingMarked();
    if (plrPushNotificationSettingHidden())
        setPushNotificationSettingVisible(false);
    qmlRegisterUncreatableType<PlrBackend>(
        "PlrScreenRecord", 1, 0, "RecordMode", QStringLiteral("Not creatable as it is an enum type."));
    // The model comes later, through setExitPromotionViewModel.
    mExitPromotion.reset();
}

PlrBackend::~PlrBackend() = default;

void PlrBackend::setVersion(const QString& value)
{
    version = value;
    // Emitted after the store, since directly connected handlers read the property during the
    // emit.
    emit versionChanged();
}

void PlrBackend::setTitle(const QString& value)
{
    title = value;
    emit titleChanged();
}

void PlrBackend::setGlWinRect(int left, int right, int width, int height)
{
    glWinRect = fourInts(left, right, width, height);
    emit glWinRectChanged();
}

void PlrBackend::setPlrWinOffsets(int left, int right, int top, int bottom)
{
    // QML reads these by position: (8, 9, 40, 10) gives top 40 at index 2, where glWinRect holds
    // the width.
    plrWinOffsets = fourInts(left, right, top, bottom);
    emit plrWinOffsetsChanged();
}

void PlrBackend::setInputWinOffsets(int x, int y, int width, int height)
{
    inputWinOffsets = fourInts(x, y, width, height);
    emit inputWinOffsetsChanged();
}

void PlrBackend::setExitPromotionViewModel(std::shared_ptr<QObject> model)
{
    // Must run before QML first reads the property, as bindings would keep the earlier pointer.
    mExitPromotion = std::move(model);
}

void PlrBackend::setDiskOptimizationOnboarding(bool value)
{
    pDiskOptimizationOnboarding = value;
    emit diskOptimizationOnboardingChanged();
}

void PlrBackend::setPushNotificationSettingVisible(bool value)
{
    pPushNotificationSettingVisible = value;
    emit pushNotificationSettingVisibilityChanged();
}
