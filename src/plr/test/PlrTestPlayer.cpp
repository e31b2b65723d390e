/*
 * Runs QV-Player as a child process and judges it from outside, by its exit status and its lines
 * in Player.log. The pid ties these together: the constructor saves it as text, logLines() keeps
 * the lines whose third field equals it, and the counting, the joined text and the destructor's
 * script-error check build on that filter.
 */
#include "PlrTestPlayer.h"

#include "PlrTestUtil.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestGui.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

std::filesystem::path PlrTestPlayer::dialogLog() { return kboTestRoot() / "dialogs.jsonl"; }

PlrTestPlayer::PlrTestPlayer(const Options& options)
    : output_(options.output)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("QT_QPA_PLATFORM", options.platform);
    e.insert("QT_QUICK_BACKEND", "software");
    e.insert("KBO_TEST_DIALOG_LOG", QString::fromStdString(dialogLog().string()));
    // Runs after the defaults above, so a test can override them too.
    if (options.env)
        options.env(e);
    proc_.setProcessEnvironment(e);
    proc_.setStandardOutputFile(
        options.output.empty() ? QProcess::nullDevice() : QString::fromStdString(options.output.string()));
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start(QString::fromStdString((kboTestInstallDir() / "QV-Player").string()), options.args);
    EXPECT_TRUE(proc_.waitForStarted(static_cast<int>(kWait.count())));
    // Kept as text now, because QProcess gives 0 once the process has ended, while the log is
    // still read after that.
    pid_ = std::to_string(proc_.processId());
}

// The player's windows ran their QML in the test: a script error the player
// logged fails the test, as one logged in the test's own process does.
PlrTestPlayer::~PlrTestPlayer()
{
    if (proc_.state() != QProcess::NotRunning) {
        proc_.kill();
        proc_.waitForFinished(static_cast<int>(kWait.count()));
    }
    for (const std::string& line : logLines())
        if (kboTestIsQmlScriptError(line))
            ADD_FAILURE() << "QML script error in player " << pid_ << "'s log: " << line;
}

// Signal 0 sends nothing and only asks whether the process exists; QProcess's own state can lag
// until it has handled the exit.
bool PlrTestPlayer::running() const { return proc_.state() == QProcess::Running && ::kill(pid(), 0) == 0; }

std::vector<std::string> PlrTestPlayer::logLines() const
{
    std::vector<std::string> out;
    std::istringstream in(plrTestReadFile(kboTestRoot() / "data" / "Logs" / "Player.log"));
    for (std::string line; std::getline(in, line);) {
        // A line with fewer than three fields leaves pid empty and is dropped.
        std::istringstream fields(line);
        std::string date, time, pid;
        fields >> date >> time >> pid;
        if (pid == pid_)
            out.push_back(line);
    }
    return out;
}

int PlrTestPlayer::logCount(const std::string& text) const
{
    int n = 0;
    // Adds 1 for a line holding text, however often it occurs there.
    for (const std::string& line : logLines())
        n += line.find(text) != std::string::npos;
    return n;
}

std::string PlrTestPlayer::logText() const
{
    std::string s;
    for (const std::string& line : logLines())
        s += line + "\n";
    return s;
}

int PlrTestPlayer::exitCode(std::chrono::milliseconds limit)
{
    if (!proc_.waitForFinished(static_cast<int>(limit.count()))
        || proc_.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "player " << pid_ << " did not exit normally\n" << logText();
        // Outside 0 to 255, so no real exit code equals it.
        return -1000;
    }
    return proc_.exitCode();
}
