#pragma once
// Looking into a test's QML: an item by its objectName, and what the QML
// engine complained of.

#include "testkit/XplTestLog.h"

#include <QQuickItem>
#include <QString>

#include <string>
#include <vector>

// The item under in (itself included) whose objectName is name; null when none.
inline QQuickItem* kboTestFindItem(QQuickItem* in, const QString& name)
{
    if (!in)
        return nullptr;
    if (in->objectName() == name)
        return in;
    for (QQuickItem* c : in->childItems())
        if (QQuickItem* found = kboTestFindItem(c, name))
            return found;
    return nullptr;
}

// The warnings and errors the QML engine logged (module UI) in this test's log.
inline std::vector<std::string> kboTestQmlWarnings()
{
    std::vector<std::string> out;
    for (const XplLogLine& l : XplTestLog::lines())
        if (l.module == XLOG_MOD_UI && l.level <= XLOG_LEVEL_W)
            out.push_back(l.text);
    return out;
}
