#include "update/transfer.h"

#include <optional>
#include <stdexcept>

#include "db/field.h"
#include "db/variant.h"
#include "platform/datetime.h"

namespace update {

namespace {

// One pass over a source table: the bar gets its range at the start, the
// record's 0-based index before each record and, for a pass whose Max is N,
// N at the end. An empty source handles nothing and leaves the bar alone (a
// range of 0 to -1 is no range).
template <typename Handle>
void RunPass(db::TDataSet& source, bool maxIsCount, UpdateView& view, Handle handle) {
    source.First();
    const int n = source.RecordCount();
    if (n > 0) view.SetProgressRange(0, maxIsCount ? n : n - 1);
    int index = 0;
    while (!source.Eof()) {
        view.SetProgressPosition(index);
        handle();
        source.Next();
        ++index;
    }
    if (maxIsCount && n > 0) view.SetProgressPosition(n);
}

// A date is later than another when its day number is strictly greater.
bool Later(double a, double b) { return a > b; }

class Engine {
public:
    Engine(const VersionRules& rules, const TransferTables& tables, UpdateView& view,
           const TransferSettings& settings)
        : rules_(rules), tables_(tables), view_(view), settings_(settings) {
        const LocateRule& locate = settings.direct ? rules.directUpdate : rules.updateRun;
        entryOptions_ = locate.entries;
        issueOptions_ = locate.issue;
    }

    std::vector<TableCounts> Run() {
        for (const PassRule& pass : *rules_.passes) {
            switch (pass.kind) {
                case PassKind::Entries: Entries(pass); break;
                case PassKind::ResetFlags: ResetFlags(pass); break;
                case PassKind::Refill: Refill(pass); break;
                case PassKind::IssueRecord: IssueRecord(pass); break;
            }
        }
        return counts_;
    }

private:
    db::TDataSet& SourceOf(const PassRule& pass) const {
        db::TDataSet* t = tables_.sources[static_cast<std::size_t>(pass.source)];
        if (!t) throw std::logic_error("the transfer lacks an issue table");
        return *t;
    }
    db::TDataSet& TargetOf(const PassRule& pass) const {
        db::TDataSet* t = tables_.targets[static_cast<std::size_t>(pass.target)];
        if (!t) throw std::logic_error("the transfer lacks a base table");
        return *t;
    }
    TableCounts& CountsOf(Target target) {
        const std::string& name = tables_.names[static_cast<std::size_t>(target)];
        for (TableCounts& c : counts_) {
            if (c.table == name) return c;
        }
        counts_.push_back(TableCounts{name});
        return counts_.back();
    }

    double ReadDate(const db::TField& field) const {
        return rules_.dates == DateRead::Float ? field.AsFloat() : field.AsDateTime();
    }
    double Today() const { return settings_.today ? settings_.today() : platform::TodayDayNumber(); }

    // The UDate test: an entry with a non-empty "UDate" passes only when the
    // issue's date is later than it; an empty "UDate" passes.
    bool PassesUDate(const db::TDataSet& base, double issueDate) const {
        const db::TField& udate = base.FieldByName("UDate");
        if (udate.AsString().empty()) return true;
        return Later(issueDate, ReadDate(udate));
    }

    bool Holds(const PassRule& pass, const db::TDataSet& base, double issueDate) const {
        switch (pass.when) {
            case When::Always: return true;
            case When::Later: return Later(issueDate, ReadDate(base.FieldByName(pass.baseDate)));
            case When::UDateAndLater:
                return PassesUDate(base, issueDate) && Later(issueDate, ReadDate(base.FieldByName(pass.baseDate)));
        }
        return false;
    }

    // The values of one issue entry that the writes may need.
    struct Entry {
        const db::TDataSet* source = nullptr;
        double date = 0;
        std::string system;  // mapped
    };

    void Assign(db::TDataSet& base, const std::vector<Write>& writes, const Entry& e) const {
        for (const Write& w : writes) {
            if (w.value == Value::Today && !rules_.stamps) continue;
            db::TField& f = base.FieldByName(w.field);
            switch (w.value) {
                case Value::IssueText: f.SetAsString(e.source->FieldByName(w.arg).AsString()); break;
                case Value::IssueDate: f.SetAsDateTime(e.date); break;
                case Value::IssueDateFloat: f.SetAsFloat(e.date); break;
                case Value::IssueDateText: f.SetAsDateTime(ThroughDateText(e.date)); break;
                case Value::Today: f.SetAsFloat(Today()); break;
                case Value::MappedSystem: f.SetAsString(e.system); break;
                case Value::Text: f.SetAsString(w.arg); break;
                case Value::Integer: f.SetAsInteger(w.integer); break;
                case Value::IssueName: f.SetAsString(settings_.issueName); break;
            }
        }
    }

    void Entries(const PassRule& pass) {
        db::TDataSet& source = SourceOf(pass);
        db::TDataSet& base = TargetOf(pass);
        TableCounts& counts = CountsOf(pass.target);
        RunPass(source, pass.maxIsCount, view_, [&] {
            Entry e;
            e.source = &source;
            e.date = source.FieldByName("Date").AsDateTime();
            const std::string title = source.FieldByName("titel").AsString();
            bool found;
            if (pass.key == Key::TitleSystem) {
                e.system = MapSystem(rules_, source.FieldByName("System").AsString());
                found = base.Locate("titel;system", db::Variant({db::Variant(title), db::Variant(e.system)}),
                                    entryOptions_);
            } else {
                found = base.Locate("titel", db::Variant(title), entryOptions_);
            }
            if (found) {
                if (pass.found.empty() || !Holds(pass, base, e.date)) return;
                base.Edit();
                Assign(base, pass.found, e);
                base.Post();
                ++counts.changed;
            } else {
                base.Append();
                Assign(base, pass.added, e);
                base.Post();
                ++counts.added;
            }
        });
    }

    void ResetFlags(const PassRule& pass) {
        db::TDataSet& base = TargetOf(pass);
        TableCounts& counts = CountsOf(pass.target);
        const Entry none;
        RunPass(base, pass.maxIsCount, view_, [&] {
            if (base.FieldByName("Flag").AsString() != "2") return;
            base.Edit();
            Assign(base, pass.found, none);
            base.Post();
            ++counts.flagsReset;
        });
    }

    void Refill(const PassRule& pass) {
        db::TDataSet& source = SourceOf(pass);
        db::TDataSet& base = TargetOf(pass);
        TableCounts& counts = CountsOf(pass.target);
        if (!tables_.emptyTable) throw std::logic_error("the transfer cannot empty a base table");
        tables_.emptyTable(base);
        RunPass(source, pass.maxIsCount, view_, [&] {
            Entry e;
            e.source = &source;
            base.Append();
            Assign(base, pass.added, e);
            base.Post();
            ++counts.added;
        });
    }

    void IssueRecord(const PassRule& pass) {
        db::TDataSet& base = TargetOf(pass);
        TableCounts& counts = CountsOf(pass.target);
        const Entry none;
        if (base.Locate("Issue", db::Variant(settings_.issueName), issueOptions_)) {
            base.Edit();
            Assign(base, pass.found, none);
            base.Post();
            ++counts.changed;
        } else {
            base.Append();
            Assign(base, pass.added, none);
            base.Post();
            ++counts.added;
        }
    }

    const VersionRules& rules_;
    const TransferTables& tables_;
    UpdateView& view_;
    const TransferSettings& settings_;
    db::TLocateOptions entryOptions_ = 0;
    db::TLocateOptions issueOptions_ = 0;
    std::vector<TableCounts> counts_;
};

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

std::string MapSystem(const VersionRules& rules, const std::string& system) {
    // Exact comparisons, letter case included.
    if (rules.mapPlaystation && system == "Playstation") return "Playstation 1";
    if (rules.mapXBox360 && system == "X.Box 360") return "XBox 360";
    return system;
}

std::vector<TableCounts> Transfer(const VersionRules& rules, const TransferTables& tables, UpdateView& view,
                                  const TransferSettings& settings) {
    return Engine(rules, tables, view, settings).Run();
}

double ThroughDateText(double dayNumber, const platform::DateTimeFormat& userFormat) {
    // The user's format as it stands, with two repairs so that the text
    // carries the value to the second: a year in two digits is written with
    // four (else dates outside the century window move by a hundred years),
    // and a time without seconds gets them.
    platform::DateTimeFormat format = userFormat;
    ReplaceAll(format.dateFormat, "%D", "%m/%d/%y");
    ReplaceAll(format.dateFormat, "%y", "%Y");
    ReplaceAll(format.timeFormat, "%R", "%H:%M");
    const std::string& t = format.timeFormat;
    if (t.find("%S") == std::string::npos && t.find("%T") == std::string::npos && t.find("%r") == std::string::npos) {
        const std::size_t minute = format.timeFormat.find("%M");
        if (minute != std::string::npos) format.timeFormat.insert(minute + 2, ":%S");
    }
    const std::string text = platform::DateTimeToStr(dayNumber, format);
    const std::optional<double> back = platform::StrToDateTime(text, format);
    if (!back) throw db::EDatabaseError("'" + text + "' is not a valid date and time");
    return *back;
}

double ThroughDateText(double dayNumber) { return ThroughDateText(dayNumber, platform::UserDateTimeFormat()); }

}  // namespace update
