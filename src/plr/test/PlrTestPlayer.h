#pragma once
// A QV-Player process of the build's install directory, as the process and
// window tests drive it: started with the test's arguments and environment,
// its own lines of the player log read back, killed when the test leaves it
// running; a QML script error in its log fails the test.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class PlrTestPlayer {
public:
    // Never reached unless something is wrong; a player start on a loaded
    // machine running the whole suite side by side can take several seconds.
    static constexpr std::chrono::milliseconds kWait { 60000 };

    struct Options {
        QStringList args { QStringLiteral("--instance"), QStringLiteral("Pie64") };
        // Qt's platform: "offscreen", or "xcb" on the test's X server.
        QString platform = QStringLiteral("offscreen");
        // Changes the environment before the start (test controls).
        std::function<void(QProcessEnvironment&)> env;
        // Where its standard output goes; empty: nowhere.
        std::filesystem::path output;
    };

    // The file the players' dialogs are logged to, as they would show them.
    static std::filesystem::path dialogLog();

    explicit PlrTestPlayer(const Options& options);
    ~PlrTestPlayer();
    PlrTestPlayer(const PlrTestPlayer&) = delete;
    PlrTestPlayer& operator=(const PlrTestPlayer&) = delete;

    QProcess& process() { return proc_; }
    pid_t pid() const { return static_cast<pid_t>(proc_.processId()); }
    // The pid as the log and /proc name it.
    const std::string& pidText() const { return pid_; }
    const std::filesystem::path& outputPath() const { return output_; }
    bool running() const;

    // This process's lines of the player log, and how many hold text.
    std::vector<std::string> logLines() const;
    int logCount(const std::string& text) const;
    std::string logText() const;

    // Waits for the end: the exit code, or -1000 (and a test failure) when it
    // did not end within limit or crashed.
    int exitCode(std::chrono::milliseconds limit = kWait);

private:
    QProcess proc_;
    std::string pid_;
    std::filesystem::path output_;
};
