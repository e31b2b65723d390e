#pragma once
// One row of the macro list (a macro or a folder) with its settings and
// organisation fields, one step of a merged macro, and a macro with its
// events; their records in "MetaData.json".

#include "mns/MnsEvent.h"

#include <boost/json/object.hpp>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// Loop counts above this read as this (the windows take no more).
inline constexpr int MNS_MAX_LOOP_COUNT = 99999;

// One step of a merged macro: the macros it runs, in order, and how.
struct MnsMergeConfigration {
    QStringList macrosToRun;
    int loopIterations = 1;
    int loopInterval = 0; // seconds between repetitions
    int delayNextScript = 0; // seconds before the next step
    double acceleration = 1.0;

    // The step's record in the files' JSON model (MnsFile.h).
    boost::json::object record() const;
};
using MnsMergeConfigrationPtr = std::shared_ptr<MnsMergeConfigration>;

struct MnsMacroInfo {
    bool isNew = false;
    QDateTime creationTime;
    QString name;
    QString shortcut;
    int loopType = 0; // 0 till a loop count, 1 till a time, 2 until stopped
    int loopNumber = 1;
    int loopTime = 0;
    int loopInterval = 0;
    double acceleration = 1.0;
    bool isPlayOnStart = false;
    bool isDoNotShowOnFinish = false;
    bool isRestartPlayer = false;
    int restartPlayerAfterMinutes = 60;
    QList<MnsMergeConfigrationPtr> mergeConfigurations; // shared with copies
    bool isFolder = false;
    int id = 0;
    int parentFolder = -1;
    bool folderOpen = false;
    int nestingLevel = 0;
    bool isVisible = true;
    bool anyChild = false;
    bool oddColor = false;
    int order = -1; // recency rank, 1 the most recent; -1 none
    bool stopOnHome = false;

    // The macro record (thirteen keys) in the files' JSON model (MnsFile.h).
    boost::json::object record() const;
};
using MnsMacroInfoPtr = std::shared_ptr<MnsMacroInfo>;

struct MnsMacro {
    MnsMacroInfo info;
    MnsEventList events;
};

// A record of "Macros" (or of an exported macro), or null when invalid (logged).
std::unique_ptr<MnsMacroInfo> mnsConvertJsonObjToMacroInfo(const boost::json::object& record);
std::unique_ptr<MnsMergeConfigration> mnsConvertJsonObjToMergeConfigration(const boost::json::object& record);

// "CreationTime": local time as "yyyyMMddTHHmmss".
QString mnsFormatCreationTime(const QDateTime& time);
