#pragma once
// Text between the manager's UTF-8 strings and Qt's.

#include <QByteArray>
#include <QString>

#include <string>

inline QString kmmQs(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

inline std::string kmmUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}
