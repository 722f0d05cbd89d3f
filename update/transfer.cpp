#include "update/transfer.h"

#include <cmath>
#include <map>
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

    // A date field of the entry the last locate found, as the conditions read it.
    double DateOf(const db::TDataSet& base, const char* name) const {
        if (const db::Variant* v = PendingValue(name)) return v->IsNull() ? 0.0 : v->AsFloat();
        return ReadDate(base.FieldByName(name));
    }

    // The UDate test: an entry with a non-empty "UDate" passes only when the
    // issue's date is later than it; an empty "UDate" passes.
    bool PassesUDate(const db::TDataSet& base, double issueDate) const {
        if (const db::Variant* v = PendingValue("UDate")) {
            if (v->IsNull()) return true;
        } else if (base.FieldByName("UDate").AsString().empty()) {
            return true;
        }
        return Later(issueDate, DateOf(base, "UDate"));
    }

    bool Holds(const PassRule& pass, const db::TDataSet& base, double issueDate) const {
        switch (pass.when) {
            case When::Always: return true;
            case When::Later: return Later(issueDate, DateOf(base, pass.baseDate));
            case When::UDateAndLater:
                return PassesUDate(base, issueDate) && Later(issueDate, DateOf(base, pass.baseDate));
        }
        return false;
    }

    // The values of one issue entry that the writes may need.
    struct Entry {
        const db::TDataSet* source = nullptr;
        double date = 0;
        std::string system;  // mapped
    };

    // The value a write gives its field, in the kind it is assigned as.
    db::Variant ValueOf(const Write& w, const Entry& e) const {
        switch (w.value) {
            case Value::IssueText: return db::Variant(e.source->FieldByName(w.arg).AsString());
            case Value::IssueDate: return db::Variant::FromDateTime(e.date);
            case Value::IssueDateFloat: return db::Variant(e.date);
            case Value::IssueDateText: return db::Variant::FromDateTime(ThroughDateText(e.date));
            case Value::Today: return db::Variant(Today());
            case Value::MappedSystem: return db::Variant(e.system);
            case Value::Text: return db::Variant(w.arg);
            case Value::Integer: return db::Variant(w.integer);
            case Value::IssueName: return db::Variant(settings_.issueName);
        }
        return {};
    }

    void Assign(db::TDataSet& base, const std::vector<Write>& writes, const Entry& e) const {
        for (const Write& w : writes) {
            if (w.value == Value::Today && !rules_.stamps) continue;
            db::TField& f = base.FieldByName(w.field);
            const db::Variant v = ValueOf(w, e);
            switch (w.value) {
                case Value::IssueDate:
                case Value::IssueDateText: f.SetAsDateTime(v.AsFloat()); break;
                case Value::IssueDateFloat:
                case Value::Today: f.SetAsFloat(v.AsFloat()); break;
                case Value::Integer: f.SetAsInteger(w.integer); break;
                default: f.SetAsString(v.AsString()); break;
            }
        }
    }

    // ---- the dry run's memory of what it did not write ----------------------

    // Field values by field name in upper case, as the base would read them back.
    using Values = std::map<std::string, db::Variant>;
    struct AddedEntry {
        std::string title;
        std::string system;
        Values values;
    };
    // Bookmarks are only looked up, never walked in order: shorter ones
    // first, then byte by byte. (Written out: std::less on byte vectors has
    // GCC 12 at -O3 warn of a memcmp bound that cannot occur.)
    struct BookmarkLess {
        bool operator()(const db::TBookmark& a, const db::TBookmark& b) const {
            if (a.size() != b.size()) return a.size() < b.size();
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (a[i] != b[i]) return a[i] < b[i];
            }
            return false;
        }
    };
    struct Pending {
        std::map<db::TBookmark, Values, BookmarkLess> changed;  // existing entries, by bookmark
        std::vector<AddedEntry> added;            // entries appended
    };

    // The pending values of the entry the last locate found (null when the
    // run is not dry or nothing is pending for it).
    const db::Variant* PendingValue(const char* name) const {
        if (!found_) return nullptr;
        const auto it = found_->find(db::Upper1252(name));
        if (it != found_->end()) return &it->second;
        // An entry only the dry run appended has nothing else.
        static const db::Variant kNull;
        return foundAdded_ ? &kNull : nullptr;
    }

    // The value as a field of this type keeps it: a date field drops the
    // time, a time field the date.
    static db::Variant Stored(const db::TField& field, const db::Variant& v) {
        if (v.IsNull() || (v.Kind() != db::VarKind::DateTime && v.Kind() != db::VarKind::Float)) return v;
        const double d = v.AsFloat();
        if (field.DataType() == db::TFieldType::ftDate) return db::Variant::FromDateTime(std::trunc(d));
        if (field.DataType() == db::TFieldType::ftTime) return db::Variant::FromDateTime(std::fabs(d - std::trunc(d)));
        return v;
    }

    void Remember(Values& values, const db::TDataSet& base, const std::vector<Write>& writes, const Entry& e) const {
        for (const Write& w : writes) {
            if (w.value == Value::Today && !rules_.stamps) continue;
            const db::TField& f = base.FieldByName(w.field);
            values[db::Upper1252(w.field)] = Stored(f, ValueOf(w, e));
        }
    }

    bool KeyEquals(const std::string& a, const std::string& b) const {
        return (entryOptions_ & db::loCaseInsensitive) ? db::CompareText1252(a, b) == 0 : a == b;
    }

    // Locates an issue entry's key in the base; the dry run also finds the
    // entries it appended (a key it appended had no match in the base).
    bool LocateEntry(const PassRule& pass, db::TDataSet& base, const std::string& title, const std::string& system) {
        found_ = nullptr;
        foundAdded_ = false;
        const bool found = pass.key == Key::TitleSystem
                               ? base.Locate("titel;system", db::Variant({db::Variant(title), db::Variant(system)}),
                                             entryOptions_)
                               : base.Locate("titel", db::Variant(title), entryOptions_);
        if (!settings_.dryRun) return found;
        Pending& pending = pending_[static_cast<std::size_t>(pass.target)];
        if (found) {
            const auto it = pending.changed.find(base.GetBookmark());
            if (it != pending.changed.end()) found_ = &it->second;
            return true;
        }
        for (AddedEntry& a : pending.added) {
            if (KeyEquals(a.title, title) && (pass.key != Key::TitleSystem || KeyEquals(a.system, system))) {
                found_ = &a.values;
                foundAdded_ = true;
                return true;
            }
        }
        return false;
    }

    void Entries(const PassRule& pass) {
        db::TDataSet& source = SourceOf(pass);
        db::TDataSet& base = TargetOf(pass);
        TableCounts& counts = CountsOf(pass.target);
        Pending& pending = pending_[static_cast<std::size_t>(pass.target)];
        RunPass(source, pass.maxIsCount, view_, [&] {
            Entry e;
            e.source = &source;
            e.date = source.FieldByName("Date").AsDateTime();
            const std::string title = source.FieldByName("titel").AsString();
            if (pass.key == Key::TitleSystem) e.system = MapSystem(rules_, source.FieldByName("System").AsString());
            if (LocateEntry(pass, base, title, e.system)) {
                if (pass.found.empty() || !Holds(pass, base, e.date)) {
                    ++counts.leftAlone;
                    return;
                }
                if (settings_.dryRun) {
                    Values& values = found_ ? *found_ : pending.changed[base.GetBookmark()];
                    Remember(values, base, pass.found, e);
                } else {
                    base.Edit();
                    Assign(base, pass.found, e);
                    base.Post();
                }
                ++counts.changed;
            } else {
                if (settings_.dryRun) {
                    AddedEntry added{title, e.system, {}};
                    Remember(added.values, base, pass.added, e);
                    pending.added.push_back(std::move(added));
                } else {
                    base.Append();
                    Assign(base, pass.added, e);
                    base.Post();
                }
                ++counts.added;
            }
        });
        found_ = nullptr;
        foundAdded_ = false;
    }

    void ResetFlags(const PassRule& pass) {
        db::TDataSet& base = TargetOf(pass);
        TableCounts& counts = CountsOf(pass.target);
        const Entry none;
        RunPass(base, pass.maxIsCount, view_, [&] {
            if (base.FieldByName("Flag").AsString() != "2") return;
            if (settings_.dryRun) {
                Remember(pending_[static_cast<std::size_t>(pass.target)].changed[base.GetBookmark()], base,
                         pass.found, none);
            } else {
                base.Edit();
                Assign(base, pass.found, none);
                base.Post();
            }
            ++counts.flagsReset;
        });
    }

    void Refill(const PassRule& pass) {
        db::TDataSet& source = SourceOf(pass);
        db::TDataSet& base = TargetOf(pass);
        TableCounts& counts = CountsOf(pass.target);
        if (!tables_.emptyTable) throw std::logic_error("the transfer cannot empty a base table");
        if (!settings_.dryRun) tables_.emptyTable(base);
        RunPass(source, pass.maxIsCount, view_, [&] {
            Entry e;
            e.source = &source;
            if (settings_.dryRun) {
                AddedEntry added;
                Remember(added.values, base, pass.added, e);
            } else {
                base.Append();
                Assign(base, pass.added, e);
                base.Post();
            }
            ++counts.added;
        });
    }

    void IssueRecord(const PassRule& pass) {
        db::TDataSet& base = TargetOf(pass);
        TableCounts& counts = CountsOf(pass.target);
        const Entry none;
        if (base.Locate("Issue", db::Variant(settings_.issueName), issueOptions_)) {
            if (!settings_.dryRun) {
                base.Edit();
                Assign(base, pass.found, none);
                base.Post();
            }
            ++counts.changed;
        } else {
            if (!settings_.dryRun) {
                base.Append();
                Assign(base, pass.added, none);
                base.Post();
            }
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
    std::array<Pending, kTargetCount> pending_;
    Values* found_ = nullptr;
    bool foundAdded_ = false;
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
