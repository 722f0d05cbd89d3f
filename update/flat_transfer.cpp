/*
 * Copies the issue's PC cheats, walkthroughs and console cheats from the source tables into an
 * opened flat-file base, with one function for each base version's rules. Each function walks its
 * sources with RunPass, which drives the progress bar and calls a per-record lambda. The lambda
 * locates the record in the target, checks the date conditions, then edits or appends and posts at
 * once. Counts for each target table come back in a fixed order for the caller's report.
 * ThroughDateText sends a date through the user's text format and back, for the 2001 base.
 */
#include "update/flat_transfer.h"

#include <optional>

#include "db/dataset.h"
#include "db/variant.h"
#include "flattable/minitable.h"
#include "platform/datetime.h"

namespace update {

namespace {

using flattable::TMiniTable;

// One pass over a source table (see RunPass in the run's description): the
// bar gets its range at the start, the record's 0-based index before each
// record and, for a pass whose Max is N, N at the end. An empty source
// handles nothing and leaves the bar alone (a range of 0 to -1 is no range).
template <typename Handle>
void RunPass(TMiniTable& source, bool maxIsCount, UpdateView& view, Handle handle) {
    // First rewinds the source, so one table can be walked by two passes in a row, as Transfer2001
    // does with news.
    source.First();
    const int n = source.RecordCount();
    // Example: five records with maxIsCount give the range 0..5, positions 0 to 4 before the
    // records and 5 after them; without maxIsCount the range is 0..4 and the bar stops at 4.
    if (n > 0) view.SetProgressRange(0, maxIsCount ? n : n - 1);
    int index = 0;
    // The loop ends on Eof, not on n, so the record count only sets the bar; handle must leave the
    // source's cursor where it is, or Next would skip or repeat records.
    while (!source.Eof()) {
        view.SetProgressPosition(index);
        handle();
        source.Next();
        ++index;
    }
    if (maxIsCount && n > 0) view.SetProgressPosition(n);
}

// Thin wrappers over FieldByName, so that each field access in the transfers reads as one call.
std::string Text(const TMiniTable& t, const char* field) { return t.FieldByName(field).AsString(); }
double DateOf(const TMiniTable& t, const char* field) { return t.FieldByName(field).AsDateTime(); }

void SetText(TMiniTable& t, const char* field, const std::string& v) { t.FieldByName(field).SetAsString(v); }
void SetDate(TMiniTable& t, const char* field, double v) { t.FieldByName(field).SetAsDateTime(v); }
void SetFloat(TMiniTable& t, const char* field, double v) { t.FieldByName(field).SetAsFloat(v); }
void SetInt(TMiniTable& t, const char* field, int v) { t.FieldByName(field).SetAsInteger(v); }
void CopyText(TMiniTable& to, const TMiniTable& from, const char* field) { SetText(to, field, Text(from, field)); }

// A date is later than another when its day number is strictly greater.
bool Later(double a, double b) { return a > b; }

// The UDate test: an entry with a non-empty "UDate" passes only when the
// issue's date is later than it; an empty "UDate" passes.
bool PassesUDate(const TMiniTable& base, double issueDate) {
    // The emptiness test goes through the text form, so an unset UDate is never read as a date;
    // when one is set, the issue date must be strictly past it.
    const db::TField& udate = base.FieldByName("UDate");
    if (udate.AsString().empty()) return true;
    return Later(issueDate, udate.AsDateTime());
}

// On success the base's cursor rests on the found entry, which the caller's Edit then changes; on
// failure the caller appends instead.
bool LocateTitle(TMiniTable& base, const TMiniTable& source) {
    return base.Locate("titel", db::Variant(Text(source, "titel")), 0);
}

// The two keys are passed as one variant array in field order: title first, then system.
bool LocateConsole(TMiniTable& base, const TMiniTable& source) {
    // The system name is taken as it stands (flat bases rewrite none).
    return base.Locate("titel;system", db::Variant({db::Variant(Text(source, "titel")), db::Variant(Text(source, "System"))}),
                       0);
}

// Appended entries start with all three flags set to the text No.
void NoFlags(TMiniTable& base) {
    SetText(base, "NoteFlag", "No");
    SetText(base, "FileFlag", "No");
    SetText(base, "Graphicflag", "No");
}

}  // namespace

namespace {

// The search resumes after the inserted text, so a replacement is never scanned again for the
// pattern; callers pass a non-empty pattern.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

double ThroughDateText(double dayNumber, const platform::DateTimeFormat& userFormat) {
    // The user's format as it stands, with two repairs so that the text
    // carries the value to the second: a year in two digits is written with
    // four (else dates outside the century window move by a hundred years),
    // and a time without seconds gets them.
    platform::DateTimeFormat format = userFormat;
    // %D is expanded before the year repair so that its hidden two-digit year is widened too: "%D"
    // becomes "%m/%d/%y", then "%m/%d/%Y".
    ReplaceAll(format.dateFormat, "%D", "%m/%d/%y");
    ReplaceAll(format.dateFormat, "%y", "%Y");
    // %R is spelled out so the seconds check below can find its %M: "%R" becomes "%H:%M", and then
    // "%H:%M:%S".
    ReplaceAll(format.timeFormat, "%R", "%H:%M");
    const std::string& t = format.timeFormat;
    // %S, %T and %r already carry seconds; otherwise ":%S" goes right after the first %M, and a
    // time format with no %M gets no seconds.
    if (t.find("%S") == std::string::npos && t.find("%T") == std::string::npos && t.find("%r") == std::string::npos) {
        const std::size_t minute = format.timeFormat.find("%M");
        if (minute != std::string::npos) format.timeFormat.insert(minute + 2, ":%S");
    }
    // The result is the value the text reads back as, not dayNumber itself, so the stored date is
    // exactly what the user's format can show; only what the text holds survives the round trip.
    const std::string text = platform::DateTimeToStr(dayNumber, format);
    const std::optional<double> back = platform::StrToDateTime(text, format);
    // A text that the format cannot read back aborts the transfer, like any other table error.
    if (!back) throw db::EDatabaseError("'" + text + "' is not a valid date and time");
    return *back;
}

// The user's format is fetched anew at each call.
double ThroughDateText(double dayNumber) { return ThroughDateText(dayNumber, platform::UserDateTimeFormat()); }

std::vector<TableCounts> Transfer2001(const FlatTables& t, UpdateView& view) {
    TMiniTable& cheat = *t.tabelle1;
    TMiniTable& news = *t.tabelle2;
    TMiniTable& fresh = *t.tabelle3;
    // Counts are returned in this order: cheat.mti, then new.mti.
    TableCounts cheatCounts{"cheat.mti"};
    TableCounts newCounts{"new.mti"};

    // The flags of the previous run: "2" becomes "1".
    RunPass(cheat, true, view, [&] {
        // Resetting first means that, after this run, only entries written for this issue carry
        // "2"; those of the previous issue now carry "1".
        if (Text(cheat, "Flag") == "2") {
            cheat.Edit();
            SetText(cheat, "Flag", "1");
            cheat.Post();
            ++cheatCounts.flagsReset;
        }
    });

    // PC cheats; "Date" goes in through its text form.
    RunPass(news, true, view, [&] {
        const double date = DateOf(news, "Date");
        if (LocateTitle(cheat, news)) {
            // An existing entry is replaced only by a strictly later issue date; an equal or older
            // one is skipped and not counted.
            if (!Later(date, DateOf(cheat, "Date"))) return;
            cheat.Edit();
            ++cheatCounts.changed;
        } else {
            cheat.Append();
            ++cheatCounts.added;
        }
        // Both branches end in the same field writes and one Post: the found entry is overwritten
        // in place, and the appended one is filled.
        CopyText(cheat, news, "Titel");
        CopyText(cheat, news, "Text");
        // The date goes in through its text form, so the stored value is what the user's format
        // reads back.
        SetDate(cheat, "Date", ThroughDateText(date));
        SetText(cheat, "Flag", "2");
        cheat.Post();
    });

    // "new.mti" holds exactly this issue's PC cheats, in issue order.
    fresh.EmptyTable();
    // This pass rewinds news and appends every record, skipping none, so added equals the record
    // count of news; its bar stops at n-1.
    RunPass(news, false, view, [&] {
        fresh.Append();
        CopyText(fresh, news, "Titel");
        CopyText(fresh, news, "Text");
        fresh.Post();
        ++newCounts.added;
    });
    return {cheatCounts, newCounts};
}

std::vector<TableCounts> Transfer2002v1(const FlatTables& t, UpdateView& view) {
    TMiniTable& cheat = *t.tabelle1;
    TMiniTable& news = *t.tabelle2;
    TMiniTable& walks = *t.tabelle4;
    TMiniTable& kons = *t.tabelle5;
    TMiniTable& walk = *t.tabelle6;
    TMiniTable& konsole = *t.tabelle7;
    TableCounts cheatCounts{"cheat.mti"};
    TableCounts walkCounts{"walk.mti"};
    TableCounts konsCounts{"konsole.mti"};

    RunPass(news, true, view, [&] {
        const double date = DateOf(news, "Date");
        if (LocateTitle(cheat, news)) {
            // Both tests must pass. Example: with Date 100 and an empty UDate, an issue date of
            // 101 changes the entry; with UDate 101, the same issue date of 101 is skipped.
            if (!PassesUDate(cheat, date) || !Later(date, DateOf(cheat, "Date"))) return;
            cheat.Edit();
            CopyText(cheat, news, "Text");
            // UDate records this change, so a later issue with the same date fails PassesUDate;
            // the entry's Date stays as it was appended.
            SetDate(cheat, "UDate", date);
            SetText(cheat, "Flag", "2");
            cheat.Post();
            ++cheatCounts.changed;
        } else {
            cheat.Append();
            CopyText(cheat, news, "Titel");
            CopyText(cheat, news, "Text");
            SetDate(cheat, "Date", date);
            SetText(cheat, "Flag", "2");
            NoFlags(cheat);
            // New entries start with wieoft at 0.
            SetInt(cheat, "wieoft", 0);
            cheat.Post();
            ++cheatCounts.added;
        }
    });

    // Walkthroughs found are always overwritten, whatever their age.
    RunPass(walks, false, view, [&] {
        // A found walkthrough counts as changed even when its text is the same.
        if (LocateTitle(walk, walks)) {
            walk.Edit();
            CopyText(walk, walks, "Text");
            walk.Post();
            ++walkCounts.changed;
        } else {
            walk.Append();
            CopyText(walk, walks, "Titel");
            CopyText(walk, walks, "Text");
            NoFlags(walk);
            SetInt(walk, "wieoft", 0);
            walk.Post();
            ++walkCounts.added;
        }
    });

    RunPass(kons, false, view, [&] {
        const double date = DateOf(kons, "Date");
        // Console entries match on title and system together, so one title on two systems is two
        // entries.
        if (LocateConsole(konsole, kons)) {
            // Only Date is compared here; console cheats in this version take no UDate test.
            if (!Later(date, DateOf(konsole, "Date"))) return;
            konsole.Edit();
            CopyText(konsole, kons, "Text");
            SetDate(konsole, "EDate", date);
            konsole.Post();
            ++konsCounts.changed;
        } else {
            konsole.Append();
            CopyText(konsole, kons, "Titel");
            CopyText(konsole, kons, "Text");
            CopyText(konsole, kons, "System");
            CopyText(konsole, kons, "art");
            SetDate(konsole, "Date", date);
            NoFlags(konsole);
            SetInt(konsole, "wieoft", 0);
            konsole.Post();
            ++konsCounts.added;
        }
    });
    // Counts in the order cheat.mti, walk.mti, konsole.mti; Transfer2002v2 keeps the same order.
    return {cheatCounts, walkCounts, konsCounts};
}

std::vector<TableCounts> Transfer2002v2(const FlatTables& t, UpdateView& view) {
    TMiniTable& cheat = *t.tabelle1;
    TMiniTable& news = *t.tabelle2;
    TMiniTable& walks = *t.tabelle4;
    TMiniTable& kons = *t.tabelle5;
    TMiniTable& walk = *t.tabelle6;
    TMiniTable& konsole = *t.tabelle7;
    TableCounts cheatCounts{"cheat.mti"};
    TableCounts walkCounts{"walk.mti"};
    TableCounts konsCounts{"konsole.mti"};

    RunPass(news, true, view, [&] {
        const double date = DateOf(news, "Date");
        if (LocateTitle(cheat, news)) {
            // Same two tests as in 2002 v1.0, but a change here leaves Flag as it was.
            if (!PassesUDate(cheat, date) || !Later(date, DateOf(cheat, "Date"))) return;
            cheat.Edit();
            CopyText(cheat, news, "Text");
            SetDate(cheat, "UDate", date);
            // The change date is stored twice: as a date in UDate and as a plain number in FUDate.
            SetFloat(cheat, "FUDate", date);
            cheat.Post();
            ++cheatCounts.changed;
        } else {
            cheat.Append();
            CopyText(cheat, news, "Titel");
            CopyText(cheat, news, "Text");
            SetDate(cheat, "Date", date);
            // New entries carry the date both as Date and as the number FDate, and start with
            // wieoft, favorit and rate at 0.
            SetFloat(cheat, "FDate", date);
            SetText(cheat, "Flag", "2");
            NoFlags(cheat);
            SetInt(cheat, "wieoft", 0);
            SetInt(cheat, "favorit", 0);
            SetInt(cheat, "rate", 0);
            cheat.Post();
            ++cheatCounts.added;
        }
    });

    RunPass(walks, false, view, [&] {
        const double date = DateOf(walks, "Date");
        if (LocateTitle(walk, walks)) {
            // Unlike in 2002 v1.0, a walkthrough is replaced only by a strictly later date, and
            // the new date is written back to Date.
            if (!Later(date, DateOf(walk, "Date"))) return;
            walk.Edit();
            CopyText(walk, walks, "Text");
            SetDate(walk, "Date", date);
            walk.Post();
            ++walkCounts.changed;
        } else {
            walk.Append();
            CopyText(walk, walks, "Titel");
            CopyText(walk, walks, "Text");
            SetDate(walk, "Date", date);
            NoFlags(walk);
            SetInt(walk, "wieoft", 0);
            SetInt(walk, "favorit", 0);
            walk.Post();
            ++walkCounts.added;
        }
    });

    RunPass(kons, false, view, [&] {
        const double date = DateOf(kons, "Date");
        if (LocateConsole(konsole, kons)) {
            // Console cheats here take both the UDate test and the Date test; since a change
            // writes the new date into Date, the next issue with an equal date fails the Date
            // test.
            if (!PassesUDate(konsole, date) || !Later(date, DateOf(konsole, "Date"))) return;
            konsole.Edit();
            CopyText(konsole, kons, "Text");
            SetDate(konsole, "Date", date);
            SetFloat(konsole, "FUDate", date);
            konsole.Post();
            ++konsCounts.changed;
        } else {
            konsole.Append();
            CopyText(konsole, kons, "Titel");
            CopyText(konsole, kons, "Text");
            CopyText(konsole, kons, "System");
            CopyText(konsole, kons, "art");
            SetDate(konsole, "Date", date);
            SetFloat(konsole, "FDate", date);
            NoFlags(konsole);
            SetInt(konsole, "rate", 0);
            SetInt(konsole, "wieoft", 0);
            SetInt(konsole, "favorit", 0);
            konsole.Post();
            ++konsCounts.added;
        }
    });
    return {cheatCounts, walkCounts, konsCounts};
}

}  // namespace update
