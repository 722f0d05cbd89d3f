#include "update/run.h"

#include <stdexcept>

#include "flattable/minitable.h"
#include "platform/process.h"
#include "update/flat_transfer.h"
#include "update/probe.h"

namespace update {

namespace {

using flattable::TMiniTable;

void Name(TMiniTable* t, const std::string& path) { t->SetTableName(CutTableName(path)); }

}  // namespace

std::string CutTableName(const std::string& path) {
    return path.size() > kMaxTableName ? path.substr(0, kMaxTableName) : path;
}

UpdateRun::UpdateRun(const FlatTables& tables, UpdateView& view, RunOptions options)
    : t_(tables), view_(view), options_(std::move(options)) {
    const TMiniTable* all[] = {t_.Table1, t_.tabelle1, t_.tabelle2, t_.tabelle3,
                               t_.tabelle4, t_.tabelle5, t_.tabelle6, t_.tabelle7};
    for (const TMiniTable* t : all) {
        if (!t) throw std::invalid_argument("the update run needs all eight flat tables");
    }
    if (!options_.registry) throw std::invalid_argument("the update run needs a registry");
}

const RunReport& UpdateRun::Run() {
    report_ = RunReport{};
    inVersion_ = false;
    view_.SetCursor(RunCursor::SQLWait);
    try {
        // The old database programs go first, without a question.
        for (const char* name : kOldProgramNames) platform::KillProcessByName(name, options_.processes);

        for (BaseVersion version : options_.order) {
            const BaseVersionInfo& info = Info(version);
            VersionOutcome outcome;
            outcome.version = version;
            const ProbeResult probe = ProbeBase(*options_.registry, info);
            if (!probe.installed) {
                report_.versions.push_back(outcome);
                continue;
            }
            view_.SetWorkProcess(probe.cheat);
            if (info.storage == StorageKind::FlatFiles) {
                if (!FlatFileTest(version, probe.folder)) {
                    report_.versions.push_back(outcome);
                    continue;
                }
                // Recorded before the transfer so that an error leaves a trace of the version.
                report_.versions.push_back(outcome);
                inVersion_ = true;
                PrepareFlat(version, probe.folder);
                std::vector<TableCounts> counts;
                switch (version) {
                    case BaseVersion::V2001: counts = Transfer2001(t_, view_); break;
                    case BaseVersion::V2002: counts = Transfer2002v1(t_, view_); break;
                    default: counts = Transfer2002v2(t_, view_); break;
                }
                Finish(version);
                inVersion_ = false;
                report_.versions.back().updated = true;
                report_.versions.back().tables = std::move(counts);
                continue;
            }
            // A container version: nothing to do without the container steps.
            ContainerSteps* steps = options_.container;
            if (!steps || !steps->FileTest(version, probe.folder)) {
                report_.versions.push_back(outcome);
                continue;
            }
            if (steps->RunningCopyFound(version, view_)) {
                report_.versions.push_back(outcome);
                report_.endedByRunningCopy = true;
                return report_;
            }
            report_.versions.push_back(outcome);
            inVersion_ = true;
            std::vector<TableCounts> counts = steps->Transfer(version, probe.folder, t_, view_);
            Finish(version);
            inVersion_ = false;
            report_.versions.back().updated = true;
            report_.versions.back().tables = std::move(counts);
        }
    } catch (...) {
        if (inVersion_ && !report_.versions.empty()) report_.versions.back().failed = true;
        inVersion_ = false;
        Mend();
        throw;
    }
    report_.complete = true;
    view_.SetCursor(RunCursor::Default);
    return report_;
}

bool UpdateRun::FlatFileTest(BaseVersion version, const std::string& folder) {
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
            table->Close();
        } catch (...) {
        }
        return false;
    }
}

void UpdateRun::PrepareFlat(BaseVersion version, const std::string& folder) {
    const std::string& program = options_.programFolder;
    // Table1 holds the same issue file as tabelle2 and denies other writers while open.
    t_.Table1->Close();
    if (version == BaseVersion::V2001) {
        Name(t_.tabelle1, folder + "cheat.mti");
        Name(t_.tabelle2, program + "news.mti");
        Name(t_.tabelle3, folder + "new.mti");
        t_.tabelle1->Open();
        t_.tabelle2->Open();
        t_.tabelle3->Open();
        return;
    }
    t_.tabelle4->Close();
    t_.tabelle5->Close();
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

void UpdateRun::Finish(BaseVersion version) {
    CloseBaseTables();
    if (version != BaseVersion::V2001) {
        t_.tabelle4->Close();
        t_.tabelle5->Close();
    }
    view_.ShowVersionUpdated(version);
    ReopenBrowseTables();
    view_.RepaintInstalledGroup();
}

void UpdateRun::CloseBaseTables() {
    for (TMiniTable* t : {t_.tabelle1, t_.tabelle2, t_.tabelle3, t_.tabelle6, t_.tabelle7}) t->Close();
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
    for (TMiniTable* t : {t_.tabelle1, t_.tabelle2, t_.tabelle3, t_.tabelle6, t_.tabelle7}) {
        try {
            t->Close();
        } catch (...) {
        }
    }
    for (TMiniTable* t : {t_.Table1, t_.tabelle4, t_.tabelle5}) {
        try {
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

std::string OutcomeLine(const VersionOutcome& outcome) {
    std::string line(Info(outcome.version).name);
    if (outcome.failed) return line + ": failed";
    if (!outcome.updated) return line + ": skipped";
    line += ": updated";
    bool first = true;
    for (const TableCounts& c : outcome.tables) {
        line += first ? " " : ", ";
        first = false;
        line += c.table + " +" + std::to_string(c.added) + " ~" + std::to_string(c.changed);
        if (c.flagsReset > 0) line += " (flags reset " + std::to_string(c.flagsReset) + ")";
    }
    return line;
}

}  // namespace update
