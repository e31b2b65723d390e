#pragma once
// Text and paths between the macros' standard strings and Qt's.

#include <QString>

#include <filesystem>
#include <string>

inline std::string mnsU8(const QString& s) { return s.toStdString(); }

inline QString mnsQpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }
