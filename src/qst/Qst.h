#pragma once
// Quests: rules from the guest, each asking the user to use an Android app
// for a number of seconds and to interact with it a number of times.
//
// The guest sends the quest (host call 51) as JSON:
//
//   {"quest": {"quest_name": "Q", "action_type": "A", "details": [
//       {"rule_id": "r1", "app_pkg": "com.example.game", "usage_time": 600,
//        "user_interactions": 50, "recurring": false, "num_of_occurrences": 1,
//        "cloud_handler": ""}]}}
//
// The module counts, per package, the seconds it was in front (from the
// player's activity reports) and the user's interactions in it (from the
// window's input handlers), and a check thread, every 15 seconds, reports
// each rule whose targets are met since its baseline to the cloud
// (cldSendQuestRuleComplete; "" names CLD_QUEST_RULE_DEFAULT_PATH). A rule that is
// not recurring is reported once a process; a recurring one
// "num_of_occurrences" times (-1: without limit), each time anew from the
// report's baseline. app_pkg "*" measures all use.
//
// Packages are matched without regard to case. A rule update restarts every
// click counter at 0 and keeps the baselines of the rules it already knew.
//
// Threads: one recursive mutex over the state; the check thread starts with
// the first update that names a package and runs until the process ends.
// Depends on: cld, xpl.

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct QstQuestRule {
    std::string ruleId;
    std::string package; // "*": all use
    int64_t usageTime = 0; // seconds since the baseline
    int64_t userInteractions = 0; // since the baseline
    bool recurring = false;
    int64_t occurrences = 0; // of a recurring rule; -1: without limit
    std::string cloudHandler; // report path; empty: the default
};

// Replaces the quest and its rules (host call 51's task thread). Anything
// malformed is logged and clears the quest, its rules and the counters.
void qstReadQuest(const boost::json::value& value);
// Another package came to the front (the player tells each change while
// Ready; a repeat of the package in front changes nothing): the seconds since
// the last switch go to the package that was in front.
void qstOnPackageSwitched(const std::string& package);
// One user interaction in package (GUI thread); counted only for a package
// that a rule names.
void qstUpdateClickForPackage(const std::string& package);
// The package's seconds in front, with those since the last switch when it
// is in front now; 0 for a package never seen.
int64_t qstGetTotalTimeForPackage(const std::string& package);
// All use: every package's seconds once, and those since the last switch.
int64_t qstGetTotalUsageTime();
// One check of all rules (the check thread; tests).
void qstUpdate();

// ---- tests ----

// The monotonic clock in nanoseconds (null: steady_clock).
void qstSetClockForTest(std::function<int64_t()> nowNs);
// The check thread's period (15 s unless set); takes effect at its next wait.
void qstSetPeriodForTest(std::chrono::milliseconds period);
// The number of checks the thread has run.
uint64_t qstChecksForTest();
// Forgets everything but the check thread.
void qstResetForTest();
