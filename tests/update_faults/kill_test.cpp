// The update run by tipstrove-cli as a real process, ended with SIGKILL just
// before one of its file operations, at points spread over the whole run.
// Afterwards every base passes the structural check as it stands (the check
// reads a base as its rollback journal will leave it), opens with our
// engines, and a further complete run (which plays back what the killed one
// left) ends with the bases of an undisturbed run.
//
// By default 50 points (12 in a sanitizer build); TIP_KILL_POINTS=N tries N,
// TIP_KILL_ONLY=K only the operation K.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "check/check.h"
#include "tests/update_faults/cli_process.h"
#include "tests/update_faults/fault_support.h"

namespace {

using namespace faulttest;

std::vector<uint64_t> KillPoints(uint64_t count) {
    if (const char* only = std::getenv("TIP_KILL_ONLY")) return {std::strtoull(only, nullptr, 10)};
#if defined(__SANITIZE_ADDRESS__)
    uint64_t n = 12;  // every run is several times slower under the sanitizers
#else
    uint64_t n = 50;
#endif
    if (const char* s = std::getenv("TIP_KILL_POINTS"); s && std::atoll(s) > 0) n = std::strtoull(s, nullptr, 10);
    // Evenly spread with a fixed jitter inside each step, so that the
    // points fall on every kind of operation; the first and the last
    // operation always.
    std::vector<uint64_t> points = {1};
    uint32_t seed = 12345;
    for (uint64_t i = 1; i + 1 < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint64_t step = count / n;
        const uint64_t p = i * count / n + (step > 1 ? (seed >> 8) % step : 0);
        if (p > points.back() && p < count) points.push_back(p);
    }
    if (count > points.back()) points.push_back(count);
    return points;
}

std::vector<std::string> DamageFound(const Bases& b) {
    std::vector<std::string> out;
    for (const std::string& folder : {b.flat, b.vault})
        for (const check::Finding& f : check::CheckPath(folder, kPassword))
            if (f.severity == check::Severity::Damage) out.push_back(check::Describe(f));
    return out;
}

TEST(KillDuringUpdate, EveryKillPointLeavesBasesThatOpenPassTheCheckAndUpdateToTheSameEnd) {
    Contents original, updated;
    uint64_t count = 0;
    {
        Bases b;
        original = Read(b);
        CliExit exit;
        count = CountedRun(b, &exit);
        ASSERT_TRUE(exit.exited && exit.status == 0) << exit.err;
        updated = Read(b);
        ASSERT_NE(original, updated);
        ASSERT_TRUE(OpenAndCheck(b).empty());
    }
    ASSERT_GT(count, 100u);

    const std::vector<uint64_t> points = KillPoints(count);
    std::map<std::string, int> outcomes;
    for (size_t i = 0; i < points.size(); ++i) {
        const uint64_t at = points[i];
        SCOPED_TRACE("killed before operation " + std::to_string(at) + " of " + std::to_string(count));
        Bases b;
        CliExit killed;
        {
            CliProcess p(b, {{"TIP_FAULT_KILL_AT", std::to_string(at)}, {"TIP_FAULT_NOSYNC", "1"}});
            killed = p.Wait();
        }
        ASSERT_TRUE(killed.signalled && killed.signal == SIGKILL)
            << "the run was not killed: exit " << killed.status << "\n" << killed.err;

        // As the killed run left them: the check finds no damage.
        for (const std::string& d : DamageFound(b)) ADD_FAILURE() << d;
        // Every other point, our engines open the bases first (and play back
        // what was left); otherwise the next run does that itself.
        if (i % 2 == 0)
            for (const std::string& p : OpenAndCheck(b)) ADD_FAILURE() << "after the kill: " << p;
        const Contents afterKill = Read(b);

        CliProcess again(b, {{"TIP_FAULT_NOSYNC", "1"}});
        const CliExit done = again.Wait();
        EXPECT_TRUE(done.exited && done.status == 0) << "the next run failed: " << done.err;
        for (const std::string& p : OpenAndCheck(b)) ADD_FAILURE() << "after the next run: " << p;
        EXPECT_EQ(Read(b), updated) << "the next run did not end as an undisturbed one";

        ++outcomes[afterKill == original  ? "bases as before the run"
                   : afterKill == updated ? "bases as after the run"
                                          : "bases partly updated"];
        if (HasFailure()) break;
    }
    std::string summary = std::to_string(points.size()) + " kill points of " + std::to_string(count) + " operations:";
    for (const auto& [what, n] : outcomes) summary += " " + what + " " + std::to_string(n) + ";";
    std::printf("%s\n", summary.c_str());
    RecordProperty("KillPoints", summary);
}

}  // namespace
