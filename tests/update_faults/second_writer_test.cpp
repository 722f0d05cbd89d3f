// Two writers of one base: the update (tipstrove-cli as a real process) and
// another program (this test, with our engines). While the update holds a
// base for writing, another opener for writing is refused with a message,
// and the update ends with the bases of an undisturbed run; a base that the
// other program holds for writing is left alone by the update, which still
// updates the rest.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "flattable/minitable.h"
#include "tests/update_faults/cli_process.h"
#include "tests/update_faults/fault_support.h"
#include "update/vault/vault_container.h"

namespace {

using namespace faulttest;

const char* const kFlatTables[] = {"cheat", "walk", "konsole"};

// Opens a table of the flat base for writing and closes it again; the
// message when the open is refused, empty when it opened.
std::string TryFlat(const Bases& b, const std::string& table) {
    flattable::TMiniTable t;
    t.SetTableName(b.flat + table + ".mti");
    try {
        t.Open();
    } catch (const std::exception& e) {
        return std::string(e.what()).empty() ? "(empty message)" : e.what();
    }
    t.Close();
    return std::string();
}

// Opens the container's cheat table and starts an edit of its first entry
// (cancelled again: nothing is written); the message when that is refused.
// A container that another program writes opens for reading only.
std::string TryContainer(const Bases& b) {
    update::VaultContainer c;
    c.SetDatabaseFileName(b.edb);
    try {
        c.CTable().Open();
        c.CTable().First();
        c.CTable().Edit();
        c.CTable().Cancel();
    } catch (const std::exception& e) {
        return std::string(e.what()).empty() ? "(empty message)" : e.what();
    }
    c.CTable().Close();
    return std::string();
}

TEST(SecondWriter, IsRefusedWhileTheUpdateHoldsABaseAndBothStayIntact) {
    Contents updated;
    uint64_t count = 0;
    {
        Bases b;
        CliExit exit;
        count = CountedRun(b, &exit);
        ASSERT_TRUE(exit.exited && exit.status == 0) << exit.err;
        updated = Read(b);
    }
    ASSERT_GT(count, 100u);

    std::set<std::string> refused;
    for (uint64_t k = 1; k < 8; ++k) {
        const uint64_t at = count * k / 8;
        SCOPED_TRACE("the update stopped before operation " + std::to_string(at) + " of " + std::to_string(count));
        Bases b;
        CliProcess p(b, {{"TIP_FAULT_STOP_AT", std::to_string(at)}, {"TIP_FAULT_NOSYNC", "1"}});
        ASSERT_TRUE(p.WaitStopped());
        for (const char* t : kFlatTables) {
            const std::string m = TryFlat(b, t);
            if (!m.empty()) {
                refused.insert(std::string("2002v2/") + t);
                EXPECT_GT(m.size(), 8u) << m;
            }
        }
        const std::string m = TryContainer(b);
        if (!m.empty()) {
            refused.insert("2009");
            EXPECT_GT(m.size(), 8u) << m;
        }
        p.Continue();
        const CliExit done = p.Wait();
        EXPECT_TRUE(done.exited && done.status == 0) << done.err;
        EXPECT_TRUE(Read(b) == updated) << "the update did not end as an undisturbed one";
        for (const std::string& problem : OpenAndCheck(b)) ADD_FAILURE() << problem;
        if (HasFailure()) return;
    }
    // Each base was in the update's hands at one of the points at least.
    EXPECT_TRUE(refused.count("2009")) << "the container was never refused";
    EXPECT_TRUE(refused.count("2002v2/cheat") || refused.count("2002v2/walk") || refused.count("2002v2/konsole"))
        << "no flat table was ever refused";
}

TEST(SecondWriter, ABaseHeldForWritingByAnotherProgramIsLeftAloneByTheUpdate) {
    // The flat base 2002 v2.0 comes before the container base 2009 in the
    // run. A table operation that fails stops the run with its message; the
    // versions after it are not processed.
    for (const bool holdFlat : {true, false}) {
        SCOPED_TRACE(holdFlat ? "the flat base held" : "the container held");
        Bases b;
        const Contents original = Read(b);
        CliExit done;
        {
            flattable::TMiniTable heldTable;
            update::VaultContainer heldContainer;
            if (holdFlat) {
                heldTable.SetTableName(b.flat + "cheat.mti");
                heldTable.Open();
            } else {
                heldContainer.SetDatabaseFileName(b.edb);
                heldContainer.CTable().Open();
                ASSERT_TRUE(heldContainer.CTable().CanModify());
            }
            CliProcess p(b, {});
            done = p.Wait();
            heldTable.Close();
            heldContainer.CTable().Close();
        }
        ASSERT_TRUE(done.exited) << "the update did not end by itself";
        // The run ends with a failure and says why.
        EXPECT_NE(done.status, 0);
        if (holdFlat) {
            EXPECT_NE(done.err.find("cheat.mti cannot be opened for exclusive use."), std::string::npos) << done.err;
        } else {
            EXPECT_NE(done.err.find("Cannot modify a read-only dataset"), std::string::npos) << done.err;
        }
        const Contents after = Read(b);
        for (const char* t : {"2002v2/cheat", "2002v2/walk", "2002v2/konsole"}) {
            if (holdFlat) {
                EXPECT_TRUE(after.at(t) == original.at(t)) << t << " changed while another program held its base";
            } else {
                EXPECT_FALSE(after.at(t) == original.at(t)) << t << " was not updated";
            }
        }
        for (const char* t : {"2009/cheat", "2009/walk", "2009/konsole", "2009/update"})
            EXPECT_TRUE(after.at(t) == original.at(t)) << t << " changed, though " << (holdFlat ? "the run stopped before it" : "another program held it");
        for (const std::string& problem : OpenAndCheck(b)) ADD_FAILURE() << problem;
    }
}

}  // namespace
