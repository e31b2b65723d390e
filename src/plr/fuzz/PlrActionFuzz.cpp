// Fuzz target: the click actions of notifications and boot promotions as
// the cloud and other processes send them, any bytes.
//
// The input is one notification's JSON text and, read as a JSON object, one
// promotion's payload. An action a parser gives is copied; the copy must be
// of the same type and write the same members. Nothing is executed. A crash
// found here becomes a corpus entry (corpus-action/) and a regression test
// in src/plr/test/PlrAction_test.cpp.

#include "plr/eng/PlrAction.h"

#include "PlrFuzzKit.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

void checkCopy(const PlrAction& action)
{
    const std::unique_ptr<PlrAction> copy = action.clone();
    if (!copy || copy->typeId() != action.typeId())
        __builtin_trap();
    QJsonObject a;
    QJsonObject b;
    action.writeJson(a);
    copy->writeJson(b);
    if (a != b)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = plrFuzzProduct();
    (void)ready;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto action = plrNotificationActionParseFromJson(text))
        checkCopy(*action);
    const QJsonDocument doc
        = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    if (doc.isObject())
        if (const auto action = plrPromotionActionParseFromJson(doc.object()))
            checkCopy(*action);
    return 0;
}
