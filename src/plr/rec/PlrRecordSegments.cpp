#include "plr/rec/PlrRecordSegments.h"

#include "plr/rec/PlrRecordFiles.h"
#include "plr/rec/PlrRecordJobs.h"

#include "xpl/Xlog.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>

QDateTime plrSegmentStamp(const QString& fileName)
{
    if (!fileName.startsWith(QLatin1String("zq5_seg_")) || fileName.size() < 22)
        return {};
    const QString digits = fileName.mid(8, 14);
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return {};
    QDateTime t = QDateTime::fromString(digits, QStringLiteral("yyyyMMddhhmmss"));
    return t.isValid() ? t : QDateTime();
}

// ---- segment watcher ----------------------------------------------------------------

FileWatcher::FileWatcher(QObject* parent)
    : QThread(parent)
{
}

FileWatcher::~FileWatcher()
{
    requestStop();
    wait();
}

void FileWatcher::watch(const QString& directory, const QString& nameFilter)
{
    requestStop();
    wait();
    mDirectory = directory;
    mNameFilter = nameFilter;
    // What is there now is no news: only files that come later are told.
    mBaseline.clear();
    for (const QFileInfo& info : QDir(directory, nameFilter, QDir::SortFlags(QDir::Name | QDir::IgnoreCase),
             QDir::Files | QDir::NoSymLinks)
                                     .entryInfoList())
        mBaseline << info.absoluteFilePath();
    {
        std::lock_guard lock(mStopMutex);
        mStop = false;
    }
    start(QThread::InheritPriority);
}

void FileWatcher::requestStop()
{
    {
        std::lock_guard lock(mStopMutex);
        mStop = true;
    }
    mStopCondition.notify_all();
}

void FileWatcher::run()
{
    XLOGI(XLOG_MOD_PLR, "[{}] file directory:{}", "run", plrLogText(mDirectory));
    // Links are not the segments ffmpeg writes: never followed.
    QDir dir(mDirectory, mNameFilter, QDir::SortFlags(QDir::Name | QDir::IgnoreCase),
        QDir::Files | QDir::NoSymLinks);
    QStringList oldFileList = mBaseline;
    const auto pause = std::chrono::milliseconds(plrRecordTimes().watchPollMs);
    std::unique_lock lock(mStopMutex);
    // The listing at watch stands for the first pass: the next comes a pause later.
    for (;;) {
        mStopCondition.wait_for(lock, pause, [this] { return mStop; });
        if (mStop)
            break;
        lock.unlock();
        dir.refresh();
        QStringList fileList;
        for (const QFileInfo& info : dir.entryInfoList())
            fileList << info.absoluteFilePath();
        if (fileList != oldFileList) {
            XLOGI(XLOG_MOD_PLR, "[{}] fileList != oldFileList, fileList's size:{}", "run", fileList.size());
            for (const QString& path : fileList) {
                XLOGI(XLOG_MOD_PLR, "[{}] fileInfo:{}", "run", plrLogText(QFileInfo(path).fileName()));
                // A handling takes its time: a stop asked meanwhile ends the pass.
                bool stopAsked;
                {
                    std::lock_guard stopLock(mStopMutex);
                    stopAsked = mStop;
                }
                if (!stopAsked && !oldFileList.contains(path))
                    emit fileChanged(path);
            }
            oldFileList = fileList;
        }
        lock.lock();
    }
}
