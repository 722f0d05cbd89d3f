/*
 * Updates every base version in the options' order. For each one it probes the registry, tests
 * that the base's files open, stops at a running copy of a container program, points the shared
 * tables at the base and issue files, transfers the entries, then closes the tables and reopens
 * the browse ones. The same eight flat tables serve as the program's browse tables (Table1,
 * tabelle4, tabelle5) and, renamed, as base and issue tables. Each step therefore depends on the
 * previous one leaving them closed or open as expected. A failure marks the current version
 * failed, mends the tables and is rethrown.
 */
#include "update/run.h"

#include <stdexcept>

#include "db/dataset.h"
#include "flattable/minitable.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "update/probe.h"
#include "update/transfer.h"

namespace update {

namespace {

using flattable::TMiniTable;

// Every table name passes through CutTableName, so an overlong folder path is shortened before the
// table sees it.
void Name(TMiniTable* t, const std::string& path) { t->SetTableName(CutTableName(path)); }

}  // namespace

std::string CutTableName(const std::string& path) {
    // A path of at most kMaxTableName characters passes unchanged; a longer one keeps only its
    // first kMaxTableName characters.
    return path.size() > kMaxTableName ? path.substr(0, kMaxTableName) : path;
}

UpdateRun::UpdateRun(const FlatTables& tables, UpdateView& view, RunOptions options)
    : t_(tables), view_(view), options_(std::move(options)) {
    // Checked once here so that Run and its helpers can use every table without tests; the
    // container stays optional and is checked where it is used.
    const TMiniTable* all[] = {t_.Table1, t_.tabelle1, t_.tabelle2, t_.tabelle3,
                               t_.tabelle4, t_.tabelle5, t_.tabelle6, t_.tabelle7};
    for (const TMiniTable* t : all) {
        if (!t) throw std::invalid_argument("the update run needs all eight flat tables");
    }
    if (!options_.registry) throw std::invalid_argument("the update run needs a registry");
}

const RunReport& UpdateRun::Run() {
    // Each Run starts a fresh report, so a second call drops what the first one recorded.
    report_ = RunReport{};
    inVersion_ = false;
    view_.SetCursor(RunCursor::SQLWait);
    try {
        // The old database programs go first, without a question.
        if (!options_.dryRun) {
            // Skipped on a dry run, which ends no processes.
            for (const char* name : kOldProgramNames) platform::KillProcessByName(name, options_.processes);
        }

        for (BaseVersion version : options_.order) {
            const BaseVersionInfo& info = Info(version);
            // An outcome is added before the probe, so skipped versions appear in the report too,
            // in the order tried.
            report_.versions.emplace_back();
            report_.versions.back().version = version;
            const ProbeResult probe = ProbeBase(*options_.registry, info);
            if (!probe.installed) continue;
            view_.SetWorkProcess(probe.cheat);
            const bool flat = info.storage == StorageKind::FlatFiles;
            // A base that fails its probe or its file test is skipped silently; its outcome is
            // neither updated nor failed.
            if (flat ? !FlatFileTest(version, probe.folder) : !ContainerFileTest(probe.folder)) continue;
            // Only container versions are checked for a running copy. Finding one ends the whole
            // run with complete left false and the later versions untried.
            if (!flat && RunningCopyFound(version)) {
                report_.endedByRunningCopy = true;
                return report_;
            }
            // From here until Finish returns, an exception marks this version failed; an error
            // raised earlier, such as while ending processes, does not.
            inVersion_ = true;
            if (flat) {
                PrepareFlat(version, probe.folder);
            } else {
                PrepareContainer(probe.folder);
            }
            std::vector<TableCounts> counts = Transfer(version);
            Finish(version);
            inVersion_ = false;
            report_.versions.back().updated = true;
            report_.versions.back().tables = std::move(counts);
        }
    } catch (...) {
        // The emptiness test keeps back() defined; Mend swallows its own errors, so the bare throw
        // passes on the original exception.
        if (inVersion_ && !report_.versions.empty()) report_.versions.back().failed = true;
        inVersion_ = false;
        Mend();
        throw;
    }
    report_.complete = true;
    // The direct update resets the cursor in its closing sequence.
    if (!options_.direct) view_.SetCursor(RunCursor::Default);
    return report_;
}

bool UpdateRun::FlatFileTest(BaseVersion version, const std::string& folder) {
    // A flat base is tested by opening one of its files: new.mti through tabelle3 for 2001,
    // konsole.mti through tabelle7 otherwise. The file is closed again so that PrepareFlat can
    // rename the table.
    TMiniTable* table = version == BaseVersion::V2001 ? t_.tabelle3 : t_.tabelle7;
    const char* file = version == BaseVersion::V2001 ? "new.mti" : "konsole.mti";
    try {
        Name(table, folder + file);
        table->Open();
        table->Close();
        return true;
    } catch (...) {
        // A base whose files do not open counts as not there.
        try {
            // A Close that fails here is ignored, so the test still answers false.
            table->Close();
        } catch (...) {
        }
        return false;
    }
}

bool UpdateRun::ContainerFileTest(const std::string& folder) {
    // Opening "update" opens the container with its password; a container
    // that is missing, refuses the password or lacks the table counts as not there.
    ContainerObjects* c = options_.container;
    // A missing container counts as no base, so PrepareContainer is only reached when
    // options_.container is set.
    if (!c) return false;
    try {
        c->SetDatabaseFileName(folder + std::string(kContainerFileName));
        c->update().Open();
        c->update().Close();
        return true;
    } catch (...) {
        try {
            c->update().Close();
        } catch (...) {
        }
        return false;
    }
}

bool UpdateRun::RunningCopyFound(BaseVersion version) {
    // On this platform the window of a database program run through Wine
    // carries the title but not the Windows class "TApplication": the title decides.
    const std::string title(ProgramWindowTitle(version));
    // A windowOpen callback in the options replaces the desktop search.
    const bool open = options_.windowOpen ? options_.windowOpen(title)
                                          : platform::Desktop::Default()->FindWindow(title).has_value();
    if (!open) return false;
    view_.ShowMessage(RunningCopyMessage(version));
    // The program ends now; the update run leaves the default cursor behind.
    if (!options_.direct) view_.SetCursor(RunCursor::Default);
    return true;
}

void UpdateRun::PrepareFlat(BaseVersion version, const std::string& folder) {
    const std::string& program = options_.programFolder;
    // Table1 holds the same issue file as tabelle2 and denies other writers while open.
    t_.Table1->Close();
    // 2001 needs only the cheat, issue and new tables, so the browse tables tabelle4 and tabelle5
    // stay open on their files.
    if (version == BaseVersion::V2001) {
        Name(t_.tabelle1, folder + "cheat.mti");
        Name(t_.tabelle2, program + "news.mti");
        Name(t_.tabelle3, folder + "new.mti");
        t_.tabelle1->Open();
        t_.tabelle2->Open();
        t_.tabelle3->Open();
        return;
    }
    // The later flat versions also read walkthroughs and console cheats through tabelle4 and
    // tabelle5, which are open as browse tables and so are closed before they are renamed.
    t_.tabelle4->Close();
    t_.tabelle5->Close();
    // All names are set before any Open: cheat, walk and konsole come from the base folder; news,
    // walks and kons come from the program folder.
    Name(t_.tabelle1, folder + "cheat.mti");
    Name(t_.tabelle2, program + "news.mti");
    Name(t_.tabelle4, program + "walks.mti");
    Name(t_.tabelle5, program + "kons.mti");
    Name(t_.tabelle6, folder + "walk.mti");
    Name(t_.tabelle7, folder + "konsole.mti");
    t_.tabelle1->Open();
    t_.tabelle2->Open();
    t_.tabelle4->Open();
    t_.tabelle5->Open();
    t_.tabelle6->Open();
    t_.tabelle7->Open();
}

void UpdateRun::PrepareContainer(const std::string& folder) {
    const std::string& program = options_.programFolder;
    ContainerObjects& c = *options_.container;
    // Set before any container table opens, so that all four open in this base's folder.
    c.SetDatabaseFileName(folder + std::string(kContainerFileName));
    t_.Table1->Close();
    t_.tabelle4->Close();
    t_.tabelle5->Close();
    Name(t_.tabelle2, program + "news.mti");
    Name(t_.tabelle4, program + "walks.mti");
    Name(t_.tabelle5, program + "kons.mti");
    c.CTable().Open();
    t_.tabelle2->Open();
    c.wTable().Open();
    t_.tabelle4->Open();
    c.kTable().Open();
    t_.tabelle5->Open();
    c.update().Open();
}

std::vector<TableCounts> UpdateRun::Transfer(BaseVersion version) {
    TransferTables tables;
    // The sources are the three issue tables, in a fixed order: PC cheats, walkthroughs, console
    // cheats.
    tables.sources = {t_.tabelle2, t_.tabelle4, t_.tabelle5};
    if (Info(version).storage == StorageKind::FlatFiles) {
        // Targets and names are parallel five-slot arrays; a null target with an empty name marks
        // a table the storage lacks. Flat bases have no update table, and containers have no new
        // table.
        tables.targets = {t_.tabelle1, t_.tabelle3, t_.tabelle6, t_.tabelle7, nullptr};
        tables.names = {"cheat.mti", "new.mti", "walk.mti", "konsole.mti", ""};
        // Only flat targets get an emptyTable, which empties a flat table such as new.mti; a
        // container run leaves it unset.
        tables.emptyTable = [](db::TDataSet& t) { static_cast<TMiniTable&>(t).EmptyTable(); };
    } else {
        ContainerObjects& c = *options_.container;
        tables.targets = {&c.CTable(), nullptr, &c.wTable(), &c.kTable(), &c.update()};
        tables.names = {"cheat", "", "walk", "konsole", "update"};
    }
    TransferSettings settings;
    settings.direct = options_.direct;
    settings.issueName = options_.issueName;
    settings.today = options_.today;
    settings.dryRun = options_.dryRun;
    return update::Transfer(Rules(version), tables, view_, settings);
}

void UpdateRun::Finish(BaseVersion version) {
    // The container's tables are closed too whenever a container is set, even after a flat
    // version.
    CloseBaseTables();
    if (version != BaseVersion::V2001) {
        // Every version except 2001 opened tabelle4 and tabelle5 as issue tables; they are closed
        // so that ReopenBrowseTables can open them again.
        t_.tabelle4->Close();
        t_.tabelle5->Close();
    }
    // Direct runs show neither the notice for each version nor the repaint.
    if (!options_.direct) view_.ShowVersionUpdated(version);
    ReopenBrowseTables();
    if (!options_.direct) view_.RepaintInstalledGroup();
}

void UpdateRun::CloseBaseTables() {
    for (TMiniTable* t : {t_.tabelle1, t_.tabelle2, t_.tabelle3, t_.tabelle6, t_.tabelle7}) t->Close();
    if (ContainerObjects* c = options_.container) {
        for (db::TDataSet* t : {&c->CTable(), &c->wTable(), &c->kTable(), &c->update()}) t->Close();
    }
}

void UpdateRun::ReopenBrowseTables() {
    // Opening puts each browse table on its first entry.
    t_.Table1->Open();
    t_.tabelle4->Open();
    t_.tabelle5->Open();
}

void UpdateRun::Mend() {
    // After a failed table operation the program stays usable: the base
    // tables let go of their files (an edit not yet posted is dropped), the
    // browse tables are open again and the cursor is the default one. A
    // failure here must not hide the error that stopped the run.
    std::vector<db::TDataSet*> bases = {t_.tabelle1, t_.tabelle2, t_.tabelle3, t_.tabelle6, t_.tabelle7};
    if (ContainerObjects* c = options_.container) {
        for (db::TDataSet* t : {&c->CTable(), &c->wTable(), &c->kTable(), &c->update()}) bases.push_back(t);
    }
    for (db::TDataSet* t : bases) {
        try {
            t->Close();
        } catch (...) {
        }
    }
    for (TMiniTable* t : {t_.Table1, t_.tabelle4, t_.tabelle5}) {
        try {
            // A browse table left in an edit or insert state is closed first, which drops its
            // unposted change, and is then opened again.
            if (t->Active() && t->State() != db::TDataSetState::dsBrowse) t->Close();
            t->Open();
        } catch (...) {
        }
    }
    try {
        view_.SetCursor(RunCursor::Default);
    } catch (...) {
    }
}

bool RunReport::AnyUpdated() const {
    // False when no outcome is marked updated, including for an empty list.
    for (const VersionOutcome& v : versions) {
        if (v.updated) return true;
    }
    return false;
}

std::string_view ProgramWindowTitle(BaseVersion version) {
    switch (version) {
        // 2003 ends in the digit one, a point and the small letter o.
        case BaseVersion::V2003: return "Tipstrove-DataBase 2003 v1.o";
        case BaseVersion::V2004: return "Tipstrove-DataBase 2004";
        case BaseVersion::V2005: return "Tipstrove-DataBase 2005";
        case BaseVersion::V2006: return "Tipstrove-DataBase 2006";
        case BaseVersion::V2007: return "Tipstrove-DataBase 2007";
        case BaseVersion::V2008: return "Tipstrove-DataBase 2008";
        case BaseVersion::V2009: return "Tipstrove-DataBase 2009";
        // Versions without a case get an empty title.
        default: return {};
    }
}

std::string RunningCopyMessage(BaseVersion version) {
    // The two lines of the message are joined by a carriage return and line feed.
    return "Please CLOSE your Copy of Tipstrove-DataBase " + std::string(Info(version).name) +
           "\r\nthen come back and try again Update your TroveBase!";
}

std::string OutcomeLine(const VersionOutcome& outcome) {
    std::string line(Info(outcome.version).name);
    // failed is tested first: a version that failed during its transfer also has updated false and
    // would otherwise read as skipped.
    if (outcome.failed) return line + ": failed";
    if (!outcome.updated) return line + ": skipped";
    line += ": updated";
    bool first = true;
    for (const TableCounts& c : outcome.tables) {
        line += first ? " " : ", ";
        first = false;
        // Example: a table cheat.mti with 3 added, 1 changed and 2 flags reset appends "cheat.mti
        // +3 ~1 (flags reset 2)". The first table follows a space, each later one a comma and a
        // space.
        line += c.table + " +" + std::to_string(c.added) + " ~" + std::to_string(c.changed);
        if (c.flagsReset > 0) line += " (flags reset " + std::to_string(c.flagsReset) + ")";
    }
    return line;
}

}  // namespace update
