/*
 * Holds the fixed description of each base version and the four orders in which versions are
 * probed or updated. BaseVersions builds its table once, on first call, as a function-local
 * static, so the returned reference stays valid. Info indexes that table by enum value, which
 * works only because the rows are listed in BaseVersion order. Flat-file rows list their own .mti
 * files and no tables, while all container rows share one file list and one table list. Each order
 * array holds all ten versions, each exactly once.
 */
#include "update/versions.h"

namespace update {

namespace {

using V = BaseVersion;

// Shared lists, copied into every container row of the table below.
const std::vector<std::string_view> kContainerFiles = {kContainerFileName};
const std::vector<std::string_view> kContainerTables = {"cheat", "walk", "konsole", "update"};

}  // namespace

const std::array<BaseVersionInfo, kBaseVersionCount>& BaseVersions() {
    static const std::array<BaseVersionInfo, kBaseVersionCount> versions = {{
        {V::V2001, "2001 v4.0", "SOFTWARE\\tipstrove\\Base2001", StorageKind::FlatFiles,
         {"cheat.mti", "new.mti"}, {}, "Label7", " Tipstrove-Database 2001", "Label26", "Image9"},
        {V::V2002, "2002 v1.0", "SOFTWARE\\tipstrove\\Base2002", StorageKind::FlatFiles,
         {"cheat.mti", "walk.mti", "konsole.mti"}, {}, "Label25", " Tipstrove-Database 2002 v1.0",
         "Label27", "Image10"},
        // 2002 v2.0 is "Base20022"; "Base2002" belongs to 2002 v1.0.
        {V::V20022, "2002 v2.0", "SOFTWARE\\tipstrove\\Base20022", StorageKind::FlatFiles,
         {"cheat.mti", "walk.mti", "konsole.mti"}, {}, "Label30", " Tipstrove-Database 2002 v2.0",
         "Label31", "Image11"},
        {V::V2003, "2003", "SOFTWARE\\tipstrove\\Base2003", StorageKind::Container, kContainerFiles,
         kContainerTables, "Label33", " Tipstrove-Database 2003", "Label34", "Image13"},
        {V::V2004, "2004", "SOFTWARE\\tipstrove\\Base2004", StorageKind::Container, kContainerFiles,
         kContainerTables, "Label37", " Tipstrove-Database 2004", "Label36", "Image14"},
        {V::V2005, "2005", "SOFTWARE\\tipstrove\\Base2005", StorageKind::Container, kContainerFiles,
         kContainerTables, "Label39", " Tipstrove-Database 2005", "Label40", "Image15"},
        {V::V2006, "2006", "SOFTWARE\\tipstrove\\Base2006", StorageKind::Container, kContainerFiles,
         kContainerTables, "Label42", " Tipstrove-Database 2006", "Label43", "Image16"},
        {V::V2007, "2007", "SOFTWARE\\tipstrove\\Base2007", StorageKind::Container, kContainerFiles,
         kContainerTables, "Label45", " Tipstrove-Database 2007", "Label46", "Image18"},
        {V::V2008, "2008", "SOFTWARE\\tipstrove\\Base2008", StorageKind::Container, kContainerFiles,
         kContainerTables, "Label48", " Tipstrove-Database 2008", "Label49", "Image19"},
        {V::V2009, "2009", "SOFTWARE\\tipstrove\\Base2009", StorageKind::Container, kContainerFiles,
         kContainerTables, "Label51", " Tipstrove-Database 2009", "Label52", "Image20"},
    }};
    return versions;
}

// The version must be one of the ten enumerators, because the cast gives its position directly:
// V2003 gives 3, the fourth row.
const BaseVersionInfo& Info(BaseVersion version) {
    return BaseVersions()[static_cast<std::size_t>(version)];
}

// Plain chronological order, the same as the enum.
const std::array<BaseVersion, kBaseVersionCount>& MainWindowProbeOrder() {
    static const std::array<BaseVersion, kBaseVersionCount> order = {
        V::V2001, V::V2002, V::V20022, V::V2003, V::V2004,
        V::V2005, V::V2006, V::V2007,  V::V2008, V::V2009};
    return order;
}

const std::array<BaseVersion, kBaseVersionCount>& StartWindowProbeOrder() {
    // 2002 v1.0 comes last here.
    static const std::array<BaseVersion, kBaseVersionCount> order = {
        V::V2001, V::V20022, V::V2003, V::V2004, V::V2005,
        V::V2006, V::V2007,  V::V2008, V::V2009, V::V2002};
    return order;
}

// This order is neither chronological nor the same as either probe order: both 2002 versions come
// after 2008, and 2003 comes last. Callers walking this array see the versions in exactly this
// sequence.
const std::array<BaseVersion, kBaseVersionCount>& UpdateRunOrder() {
    static const std::array<BaseVersion, kBaseVersionCount> order = {
        V::V2001, V::V2004, V::V2005,  V::V2006, V::V2007,
        V::V2008, V::V2002, V::V20022, V::V2009, V::V2003};
    return order;
}

// Same as MainWindowProbeOrder, except that 2003 moves from fourth place to last.
const std::array<BaseVersion, kBaseVersionCount>& DirectUpdateOrder() {
    static const std::array<BaseVersion, kBaseVersionCount> order = {
        V::V2001, V::V2002, V::V20022, V::V2004, V::V2005,
        V::V2006, V::V2007, V::V2008,  V::V2009, V::V2003};
    return order;
}

}  // namespace update
