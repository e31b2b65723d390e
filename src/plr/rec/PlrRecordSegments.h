#pragma once
// The segments of a moments recording: ffmpeg writes rolling files named
// "zq5_seg_" + the local time it opened each + ".mp4" into the Segments
// folder, and the segment watcher, a thread that polls that folder, tells
// each new one.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QThread>

#include <condition_variable>
#include <mutex>

// The local start time in a segment's file name: the 14 digits after
// "zq5_seg_" ("yyyyMMddhhmmss"); invalid for any other name.
QDateTime plrSegmentStamp(const QString& fileName);

// Polls a folder once a pass and reports each file that was not in the
// previous pass's listing (by path); the listing taken when watch is
// called stands for the first pass. Its thread ends within a pass of
// requestStop (at once when it sleeps); the destructor waits for it.
class FileWatcher : public QThread {
    Q_OBJECT

public:
    explicit FileWatcher(QObject* parent = nullptr);
    ~FileWatcher() override;
    // Stops a running pass loop and waits for it, then starts watching
    // directory for nameFilter.
    void watch(const QString& directory, const QString& nameFilter);
    // Asks the loop to end; does not wait.
    void requestStop();

signals:
    void fileChanged(QString filePath);

protected:
    void run() override;

private:
    QString mDirectory;
    QString mNameFilter;
    QStringList mBaseline; // the listing at watch
    std::mutex mStopMutex;
    std::condition_variable mStopCondition;
    bool mStop = false;
};
