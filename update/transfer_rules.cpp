// What each base version's transfer writes: the passes with their fields,
// then one row per version. The engine is in transfer.cpp.
#include "update/transfer.h"

namespace update {

namespace {

using V = BaseVersion;

// Shorthands for the field lists.
Write Copy(const char* field) { return {field, Value::IssueText, field}; }
Write DateTime(const char* field) { return {field, Value::IssueDate}; }
Write DayNumber(const char* field) { return {field, Value::IssueDateFloat}; }
Write Stamp(const char* field) { return {field, Value::Today}; }
Write Txt(const char* field, const char* text) { return {field, Value::Text, text}; }
Write Int(const char* field, int value) { return {field, Value::Integer, nullptr, value}; }
Write No(const char* field) { return Txt(field, "No"); }

// ---- flat-file bases ------------------------------------------------------

// 2001 v4.0: only PC cheats; the flag pass first, "new.mti" refilled last.
const std::vector<PassRule> kFlat2001 = {
    {PassKind::ResetFlags, Source::News, Target::Cheat, Key::Title, true, When::Always, nullptr,
     /*found*/ {Txt("Flag", "1")}, {}},
    {PassKind::Entries, Source::News, Target::Cheat, Key::Title, true, When::Later, "Date",
     /*found*/ {Copy("Titel"), Copy("Text"), {"Date", Value::IssueDateText}, Txt("Flag", "2")},
     /*added*/ {Copy("Titel"), Copy("Text"), {"Date", Value::IssueDateText}, Txt("Flag", "2")}},
    {PassKind::Refill, Source::News, Target::New, Key::Title, false, When::Always, nullptr, {},
     /*added*/ {Copy("Titel"), Copy("Text")}},
};

// 2002 v1.0.
const std::vector<PassRule> kFlat2002v1 = {
    {PassKind::Entries, Source::News, Target::Cheat, Key::Title, true, When::UDateAndLater, "Date",
     /*found*/ {Copy("Text"), DateTime("UDate"), Txt("Flag", "2")},
     /*added*/ {Copy("Titel"), Copy("Text"), DateTime("Date"), Txt("Flag", "2"), No("NoteFlag"), No("FileFlag"),
                No("Graphicflag"), Int("wieoft", 0)}},
    // A walkthrough found is always overwritten, whatever its age.
    {PassKind::Entries, Source::Walks, Target::Walk, Key::Title, false, When::Always, nullptr,
     /*found*/ {Copy("Text")},
     /*added*/ {Copy("Titel"), Copy("Text"), No("NoteFlag"), No("FileFlag"), No("Graphicflag"), Int("wieoft", 0)}},
    {PassKind::Entries, Source::Kons, Target::Konsole, Key::TitleSystem, false, When::Later, "Date",
     /*found*/ {Copy("Text"), DateTime("EDate")},
     /*added*/ {Copy("Titel"), Copy("Text"), Copy("System"), Copy("art"), DateTime("Date"), No("NoteFlag"),
                No("FileFlag"), No("Graphicflag"), Int("wieoft", 0)}},
};

// 2002 v2.0.
const std::vector<PassRule> kFlat2002v2 = {
    {PassKind::Entries, Source::News, Target::Cheat, Key::Title, true, When::UDateAndLater, "Date",
     /*found*/ {Copy("Text"), DateTime("UDate"), DayNumber("FUDate")},
     /*added*/ {Copy("Titel"), Copy("Text"), DateTime("Date"), DayNumber("FDate"), Txt("Flag", "2"), No("NoteFlag"),
                No("FileFlag"), No("Graphicflag"), Int("wieoft", 0), Int("favorit", 0), Int("rate", 0)}},
    {PassKind::Entries, Source::Walks, Target::Walk, Key::Title, false, When::Later, "Date",
     /*found*/ {Copy("Text"), DateTime("Date")},
     /*added*/ {Copy("Titel"), Copy("Text"), DateTime("Date"), No("NoteFlag"), No("FileFlag"), No("Graphicflag"),
                Int("wieoft", 0), Int("favorit", 0)}},
    {PassKind::Entries, Source::Kons, Target::Konsole, Key::TitleSystem, false, When::UDateAndLater, "Date",
     /*found*/ {Copy("Text"), DateTime("Date"), DayNumber("FUDate")},
     /*added*/ {Copy("Titel"), Copy("Text"), Copy("System"), Copy("art"), DateTime("Date"), DayNumber("FDate"),
                No("NoteFlag"), No("FileFlag"), No("Graphicflag"), Int("rate", 0), Int("wieoft", 0),
                Int("favorit", 0)}},
};

// ---- container bases (2003 to 2009) -----------------------------------------
// Dates are day numbers; "UponDate"/"AponDate" are stamps (versions with
// stamps only). An edit never touches "Titel", "ADate", "Flag", "Seite",
// "art" or the flag and counter fields.
const std::vector<PassRule> kContainer = {
    {PassKind::Entries, Source::News, Target::Cheat, Key::Title, true, When::UDateAndLater, "ADate",
     /*found*/ {Copy("Text"), DayNumber("UDate"), Stamp("UponDate")},
     /*added*/ {Copy("Titel"), Copy("Text"), DayNumber("ADate"), Stamp("AponDate"), Int("Flag", 2), No("NoteFlag"),
                No("FileFlag"), No("FileFlag1"), No("Graphicflag"), Int("wieoft", 0), Int("favorit", 0),
                Int("rate", 0), Copy("Seite")}},
    // No UDate test for walkthroughs.
    {PassKind::Entries, Source::Walks, Target::Walk, Key::Title, false, When::Later, "ADate",
     /*found*/ {Copy("Text"), DayNumber("UDate"), Stamp("UponDate")},
     /*added*/ {Copy("Titel"), Copy("Text"), DayNumber("ADate"), Stamp("AponDate"), No("NoteFlag"), No("FileFlag"),
                Int("Flag", 2), No("FileFlag1"), No("Graphicflag"), Int("rate", 0), Int("wieoft", 0),
                Int("favorit", 0), Copy("Seite")}},
    {PassKind::Entries, Source::Kons, Target::Konsole, Key::TitleSystem, false, When::UDateAndLater, "ADate",
     /*found*/ {Copy("Text"), DayNumber("UDate"), Stamp("UponDate"), DateTime("Datumup"),
                {"System", Value::MappedSystem}},
     /*added*/ {Copy("Titel"), Copy("Text"), {"System", Value::MappedSystem}, Copy("art"), DayNumber("ADate"),
                Stamp("AponDate"), DateTime("Datum"), Int("Flag", 2), No("NoteFlag"), No("FileFlag"),
                No("FileFlag1"), No("Graphicflag"), Int("rate", 0), Int("wieoft", 0), Int("favorit", 0),
                Copy("Seite")}},
    {PassKind::IssueRecord, Source::News, Target::Update, Key::IssueName, false, When::Always, nullptr,
     /*found*/ {Txt("Ok", "Yes")},
     /*added*/ {{"Issue", Value::IssueName}, Txt("Ok", "Yes")}},
};

constexpr db::TLocateOptions Exact = 0;
constexpr db::TLocateOptions CI = db::loCaseInsensitive;

// One row per version, in the order of BaseVersion. Locate options as
// {titles and console keys, "Issue"}; no version matches partially.
const VersionRules kRules[] = {
    //  version   passes        update run     direct update  dates              stamps Playstation X.Box 360
    {V::V2001,  &kFlat2001,   {Exact, Exact}, {Exact, Exact}, DateRead::DateTime, false, false, false},
    {V::V2002,  &kFlat2002v1, {Exact, Exact}, {Exact, Exact}, DateRead::DateTime, false, false, false},
    {V::V20022, &kFlat2002v2, {Exact, Exact}, {Exact, Exact}, DateRead::DateTime, false, false, false},
    {V::V2003,  &kContainer,  {Exact, Exact}, {CI, CI},       DateRead::Float,    false, true,  false},
    {V::V2004,  &kContainer,  {Exact, Exact}, {CI, Exact},    DateRead::Float,    false, true,  false},
    {V::V2005,  &kContainer,  {CI, Exact},    {CI, Exact},    DateRead::Float,    false, true,  false},
    {V::V2006,  &kContainer,  {CI, Exact},    {CI, Exact},    DateRead::Float,    false, true,  false},
    {V::V2007,  &kContainer,  {CI, Exact},    {CI, Exact},    DateRead::Float,    true,  true,  true},
    {V::V2008,  &kContainer,  {CI, Exact},    {CI, CI},       DateRead::Float,    true,  true,  true},
    {V::V2009,  &kContainer,  {CI, Exact},    {CI, CI},       DateRead::Float,    true,  true,  true},
};
static_assert(std::size(kRules) == kBaseVersionCount);

}  // namespace

const VersionRules& Rules(BaseVersion version) { return kRules[static_cast<std::size_t>(version)]; }

}  // namespace update
