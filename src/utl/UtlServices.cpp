/*
 * Starts driver services by marking them as running in a JSON table in the run folder. A start
 * takes the lock file, loads the table or a built-in default, decides from the service's entry,
 * and writes the table back only when the state changed. Failures are held as Windows error
 * numbers for the log and converted to XERR values on return. The lock spans the whole sequence,
 * so concurrent starts take turns.
 */
#include "utl/UtlServices.h"

#include "utl/UtlMisc.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/Xroot.h"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Windows errors the service table answers with.
constexpr int kErrServiceAccessDenied = 5;
// Harmless as a scripted "startError": a stopped service with this value is started like one
// without an error.
constexpr int kErrServiceAlreadyRunning = 1056;
constexpr int kErrServiceDoesNotExist = 1060;
constexpr int kErrDatabaseDoesNotExist = 1065;

// Kept apart from the table, so that replacing the table file does not affect who holds the lock.
fs::path serviceLockPath() { return xplRunDir() / "services.json.lock"; }

} // namespace

// The table maps service names to {"state": "running" | "stopped"} with an
// optional "startError" (the Windows error a start fails with). Without a
// table the product's driver service exists and is stopped.

fs::path utlServiceTablePath() { return xplRunDir() / "services.json"; }

// Returns early only while no lock is held; later failures set err and run on to the common
// unlock.
int utlLoadDriver(const std::string& serviceName)
{
    const fs::path runDir = xplRunDir();
    int err = 0;
    bool started = false;
    if (runDir.empty()) {
        err = kErrServiceAccessDenied;
        XLOGE(XLOG_MOD_UTL, "Failed to open SCM handle. Err = {}\n", err);
        return xerrFromWin32(err);
    }
    const int lockFd = open(serviceLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock waits until another holder lets go, so reaching the error branch means a real failure,
    // not a busy table.
    if (lockFd < 0 || flock(lockFd, LOCK_EX) != 0) {
        err = kErrServiceAccessDenied;
        if (lockFd >= 0)
            close(lockFd);
        XLOGE(XLOG_MOD_UTL, "Failed to open SCM handle. Err = {}\n", err);
        return xerrFromWin32(err);
    }

    const fs::path tablePath = utlServiceTablePath();
    boost::json::object table;
    std::error_code ec;
    if (fs::exists(tablePath, ec)) {
        boost::system::error_code jec;
        boost::json::value v = xjsonParse(utlReadSmallFile(tablePath), jec);
        // An empty file fails to parse and so counts as damaged, unlike a missing one, which gets
        // the default.
        if (jec || !v.is_object()) {
            err = kErrDatabaseDoesNotExist;
            XLOGE(XLOG_MOD_UTL, "Failed to open SCM handle. Err = {}\n", err);
        } else {
            table = std::move(v.as_object());
        }
    } else {
        table[UTL_KREL_DRIVER_SERVICE] = boost::json::object { { "state", "stopped" } };
    }

    if (err == 0) {
        // A pointer into table: changing the entry changes what is serialized later.
        boost::json::value* entry = table.if_contains(serviceName);
        if (!entry || !entry->is_object()) {
            err = kErrServiceDoesNotExist;
            XLOGE(XLOG_MOD_UTL, "Failed to open service {}. Err = {}\n", serviceName, err);
        } else {
            boost::json::object& svc = entry->as_object();
            const boost::json::value* state = svc.if_contains("state");
            const boost::json::value* startError = svc.if_contains("startError");
            int scripted = 0;
            // A value of another JSON type is ignored and leaves scripted at 0, meaning no error.
            if (startError && startError->is_int64())
                scripted = static_cast<int>(startError->as_int64());
            // Tested first, so a running service succeeds even if its entry carries a
            // "startError", and the file is not rewritten.
            if (state && state->is_string() && state->as_string() == "running") {
                // kErrServiceAlreadyRunning: counts as success, not logged.
            } else if (scripted != 0 && scripted != kErrServiceAlreadyRunning) {
                err = scripted;
                XLOGE(XLOG_MOD_UTL, "Failed to start service {}. Err = {}\n", serviceName, err);
            } else {
                svc["state"] = "running";
                started = true;
            }
        }
    }

    if (started) {
        const std::string text = boost::json::serialize(table) + '\n';
        XfileAtomicOptions options;
        options.keepMode = true;
        options.followLink = true;
        // A failed write turns the start into access denied, and the host action is recorded only
        // after the new state has been written.
        if (xfileWriteAtomic(tablePath.string(), text, options) != 0)
            err = kErrServiceAccessDenied;
        if (err != 0) {
            XLOGE(XLOG_MOD_UTL, "Failed to start service {}. Err = {}\n", serviceName, err);
        } else {
            xplHostAction(fmt::format("start driver service {}", serviceName));
        }
    }
    flock(lockFd, LOCK_UN);
    close(lockFd);
    return err == 0 ? 0 : xerrFromWin32(err);
}
