// The update run (as tipstrove-cli runs it, without a window) against small
// sample bases, once for every position of a failing file operation: the
// Nth read, write, change of size or flush fails with an I/O error, a full
// disk or a short write. Each time the run must end with the error in the
// program's words or absorb it without loss, must not crash, and afterwards
// every base opens with our engines and passes the structural check; a
// version the run finished without a word keeps every entry it posted.
//
// The positions: a clean run counts its operations first. By default the
// first and last 8 and 48 spread evenly between them are tried (the kinds
// of failure taking turns); TIP_FAULT_LONG=1 tries every position (every
// TIP_FAULT_STRIDE-th with that set), for runs outside CI.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "container/table/data_manager.h"
#include "platform/env.h"
#include "platform/fault_env.h"
#include "tests/update_faults/fault_support.h"
#include "update/program_tables.h"
#include "update/run.h"
#include "update/vault/vault_container.h"

namespace {

using namespace faulttest;
using update::BaseVersion;

platform::FaultEnv& Faults() {
    // Lives as long as the process: the engines may keep the default Env.
    static platform::FaultEnv* env = [] {
        auto* e = new platform::FaultEnv(platform::Env::System());
        // Power cuts are not what is tried here: no waiting for the disk.
        e->SkipSyncs(true);
        return e;
    }();
    return *env;
}

struct RunResult {
    bool threw = false;
    std::string error;
    std::vector<std::string> messages;  // shown by the run or by the container engine
    std::vector<BaseVersion> finished;  // versions whose tick image appeared
    bool complete = false;
};

class View : public update::UpdateView {
public:
    explicit View(RunResult& r) : r_(r) {}
    void SetCursor(update::RunCursor) override {}
    void SetWorkProcess(const std::string&) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPosition(int) override {}
    void ShowVersionUpdated(BaseVersion v) override { r_.finished.push_back(v); }
    void RepaintInstalledGroup() override {}
    void ShowMessage(const std::string& text) override { r_.messages.push_back(text); }

private:
    RunResult& r_;
};

RunResult RunUpdate(Bases& b) {
    RunResult r;
    vault::SetVaultMessageHandler([&r](const std::string& m) { r.messages.push_back(m); });
    {
        updtest::InDirectory cd(b.issue);
        update::ProgramTables tables;
        update::VaultContainer container;
        View view(r);
        update::RunOptions options;
        options.registry = &b.registry;
        options.programFolder = b.issue;
        options.container = &container;
        options.windowOpen = [](const std::string&) { return false; };
        update::UpdateRun run(tables.tables(), view, options);
        try {
            tables.OpenBrowseTables();
            run.Run();
            r.complete = run.Report().complete;
        } catch (const std::exception& e) {
            r.threw = true;
            r.error = e.what();
        } catch (...) {
            r.threw = true;
            r.error = "";
        }
        // The tables and the container close here, as at the end of the program.
    }
    vault::SetVaultMessageHandler(nullptr);
    return r;
}

// A message of the program or its engines, not a bare library text.
bool OwnWords(const std::string& m) {
    if (m.size() < 8) return false;
    for (const char* bare : {"std::", "basic_string", "vector::", "bad_alloc", "bad_array", "map::at"}) {
        if (m.find(bare) != std::string::npos) return false;
    }
    return true;
}

const char* KindName(platform::FaultKind k) {
    switch (k) {
        case platform::FaultKind::IoError: return "I/O error";
        case platform::FaultKind::NoSpace: return "disk full";
        case platform::FaultKind::ShortWrite: return "short write";
    }
    return "";
}

std::vector<uint64_t> Positions(uint64_t count) {
    std::vector<uint64_t> out;
    if (const char* only = std::getenv("TIP_FAULT_ONLY")) {
        // One position (and its kind: positions take the kinds in turn).
        out.push_back(static_cast<uint64_t>(std::atoll(only)));
        return out;
    }
    const char* longMode = std::getenv("TIP_FAULT_LONG");
    if (longMode && *longMode && std::string(longMode) != "0") {
        const char* s = std::getenv("TIP_FAULT_STRIDE");
        const uint64_t stride = s && std::atoll(s) > 0 ? static_cast<uint64_t>(std::atoll(s)) : 1;
        for (uint64_t p = 1; p <= count; p += stride) out.push_back(p);
        return out;
    }
    for (uint64_t p = 1; p <= std::min<uint64_t>(8, count); ++p) out.push_back(p);
    const uint64_t inner = 48;
    for (uint64_t i = 1; i <= inner; ++i) {
        const uint64_t p = 8 + i * (count > 16 ? count - 16 : 1) / (inner + 1);
        if (p > out.back() && p + 8 <= count) out.push_back(p);
    }
    for (uint64_t p = count > 8 ? count - 7 : 1; p <= count; ++p)
        if (p > out.back()) out.push_back(p);
    return out;
}

// The tables a version writes, as Read() names them.
std::vector<std::string> TablesOf(BaseVersion v) {
    if (v == BaseVersion::V20022) return {"2002v2/cheat", "2002v2/walk", "2002v2/konsole"};
    return {"2009/cheat", "2009/walk", "2009/konsole", "2009/update"};
}

TEST(FaultInjection, EveryFaultPositionLeavesBasesThatOpenAndPassTheCheck) {
    // A clean run: its operations, and what the bases hold before and after.
    Contents original, updated;
    uint64_t count = 0;
    {
        Bases b;
        original = Read(b);
        Faults().Reset();
        Faults().SkipSyncs(true);
        platform::Env::SetDefault(&Faults());
        const RunResult r = RunUpdate(b);
        count = Faults().Operations();
        platform::Env::SetDefault(nullptr);
        ASSERT_FALSE(r.threw) << r.error;
        ASSERT_TRUE(r.messages.empty()) << r.messages.front();
        ASSERT_EQ(r.finished.size(), 2u);
        updated = Read(b);
        ASSERT_NE(original, updated);
        ASSERT_TRUE(OpenAndCheck(b).empty());
    }
    ASSERT_GT(count, 100u);

    std::map<std::string, int> outcomes;
    const std::vector<uint64_t> positions = Positions(count);
    const platform::FaultKind kinds[] = {platform::FaultKind::IoError, platform::FaultKind::NoSpace,
                                         platform::FaultKind::ShortWrite};
    for (size_t i = 0; i < positions.size(); ++i) {
        const uint64_t at = positions[i];
        const platform::FaultKind kind = std::getenv("TIP_FAULT_KIND") ? platform::FaultKind(std::atoi(std::getenv("TIP_FAULT_KIND")))
                                                                        : kinds[i % 3];
        SCOPED_TRACE("operation " + std::to_string(at) + " fails: " + KindName(kind));
        Bases b;
        Faults().Reset();
        Faults().SkipSyncs(true);
        Faults().FailAt(at, kind);
        platform::Env::SetDefault(&Faults());
        const RunResult r = RunUpdate(b);
        const bool fired = Faults().FailedOperation() != 0;
        platform::Env::SetDefault(nullptr);
        SCOPED_TRACE("that is the " + Faults().FailedDescription());

        if (std::getenv("TIP_FAULT_ONLY")) {
            std::printf("failed: %s\nthrew %d: %s\n", Faults().FailedDescription().c_str(), r.threw, r.error.c_str());
            for (const std::string& m : r.messages) std::printf("message: %s\n", m.c_str());
        }
        if (r.threw) {
            EXPECT_TRUE(OwnWords(r.error)) << "the run ended with \"" << r.error << "\"";
        }
        for (const std::string& m : r.messages) EXPECT_TRUE(OwnWords(m)) << m;

        const std::vector<std::string> problems = OpenAndCheck(b);
        for (const std::string& p : problems) ADD_FAILURE() << p;

        // A version finished without a word keeps all it posted; a version
        // not finished is as it was or as the run left it complete.
        const Contents after = Read(b);
        const bool silent = r.messages.empty() && !r.threw;
        for (BaseVersion v : {BaseVersion::V20022, BaseVersion::V2009}) {
            const bool finished = std::find(r.finished.begin(), r.finished.end(), v) != r.finished.end();
            for (const std::string& t : TablesOf(v)) {
                if (finished && silent) {
                    EXPECT_EQ(after.at(t), updated.at(t)) << t << " lost entries of a finished version";
                } else if (!finished && silent) {
                    EXPECT_EQ(after.at(t), original.at(t)) << t << " changed though its version was skipped";
                }
            }
        }

        std::string outcome;
        if (!fired) outcome = "not reached";
        else if (r.threw) outcome = "run ended with the error";
        else if (!r.messages.empty()) outcome = "run went on after a message";
        else if (r.finished.size() < 2) outcome = "a version skipped (its file test failed)";
        else outcome = "absorbed without loss";
        ++outcomes[outcome];
        if (HasFailure()) break;  // one position's story is enough to read
    }
    std::string summary = std::to_string(positions.size()) + " of " + std::to_string(count) + " positions:";
    for (const auto& [what, n] : outcomes) summary += " " + what + " " + std::to_string(n) + ";";
    std::printf("%s\n", summary.c_str());
    RecordProperty("FaultPositions", summary);
}

}  // namespace
