// The installed-base probe over the registry, in memory and from registry
// export files, and the table of base versions it works from.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/registry.h"
#include "update/probe.h"
#include "update/versions.h"

namespace {

using platform::MemoryRegistry;
using platform::RegValue;
using update::BaseVersion;

// Turns a version into its registry key path by copying the table entry's registryKey into a
// string; for example, V2004 gives "SOFTWARE\\tipstrove\\Base2004", as the table test below
// expects.
std::string Key(BaseVersion v) { return std::string(update::Info(v).registryKey); }

// Writes every value a probe checks, with the types that make the key count as installed: Tabelle,
// Pfad and Cheat as strings and Zahl as a DWORD. Pfad and Cheat both get the folder, so a test can
// compare either probe result against it.
void Install(MemoryRegistry& reg, BaseVersion v, const std::string& folder) {
    reg.SetString(Key(v), "Tabelle", "cheat");
    reg.SetString(Key(v), "Pfad", folder);
    reg.SetString(Key(v), "Cheat", folder);
    reg.SetDWord(Key(v), "Zahl", 7);
}

// Pins the whole version table: exactly ten entries, each with its key, storage kind, window label
// and image names. Each entry's version enum value equals its position, so the table can be
// indexed by casting a version.
TEST(BaseVersionTable, TenVersionsWithTheirKeysFilesAndRows) {
    const auto& all = update::BaseVersions();
    ASSERT_EQ(all.size(), 10u);
    struct Row {
        const char* name;
        const char* key;
        update::StorageKind kind;
        const char* caption;
        const char* captionText;
        const char* status;
        const char* tick;
    };
    using K = update::StorageKind;
    // Rows in table order. The first three use flat files and the rest use the container. Note
    // that 2002 v2.0 lives under "Base20022", a distinct key from "Base2002".
    const Row expected[] = {
        {"2001 v4.0", "SOFTWARE\\tipstrove\\Base2001", K::FlatFiles, "Label7", " Tipstrove-Database 2001", "Label26", "Image9"},
        {"2002 v1.0", "SOFTWARE\\tipstrove\\Base2002", K::FlatFiles, "Label25", " Tipstrove-Database 2002 v1.0", "Label27", "Image10"},
        {"2002 v2.0", "SOFTWARE\\tipstrove\\Base20022", K::FlatFiles, "Label30", " Tipstrove-Database 2002 v2.0", "Label31", "Image11"},
        {"2003", "SOFTWARE\\tipstrove\\Base2003", K::Container, "Label33", " Tipstrove-Database 2003", "Label34", "Image13"},
        {"2004", "SOFTWARE\\tipstrove\\Base2004", K::Container, "Label37", " Tipstrove-Database 2004", "Label36", "Image14"},
        {"2005", "SOFTWARE\\tipstrove\\Base2005", K::Container, "Label39", " Tipstrove-Database 2005", "Label40", "Image15"},
        {"2006", "SOFTWARE\\tipstrove\\Base2006", K::Container, "Label42", " Tipstrove-Database 2006", "Label43", "Image16"},
        {"2007", "SOFTWARE\\tipstrove\\Base2007", K::Container, "Label45", " Tipstrove-Database 2007", "Label46", "Image18"},
        {"2008", "SOFTWARE\\tipstrove\\Base2008", K::Container, "Label48", " Tipstrove-Database 2008", "Label49", "Image19"},
        {"2009", "SOFTWARE\\tipstrove\\Base2009", K::Container, "Label51", " Tipstrove-Database 2009", "Label52", "Image20"},
    };
    // The loop is bounded by all.size(). The ASSERT above stops the test unless that size is 10,
    // so expected[i] never reads past the array.
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(static_cast<size_t>(all[i].version), i);
        EXPECT_EQ(all[i].name, expected[i].name);
        EXPECT_EQ(all[i].registryKey, expected[i].key);
        EXPECT_EQ(all[i].storage, expected[i].kind);
        EXPECT_EQ(all[i].captionLabel, expected[i].caption);
        EXPECT_EQ(all[i].captionText, expected[i].captionText);
        EXPECT_EQ(all[i].statusLabel, expected[i].status);
        EXPECT_EQ(all[i].tickImage, expected[i].tick);
    }
    using SV = std::vector<std::string_view>;
    // Flat-file versions list several .mti files and no container tables. A container version
    // lists one .edb file plus the tables inside it.
    EXPECT_EQ(update::Info(BaseVersion::V2001).files, (SV{"cheat.mti", "new.mti"}));
    EXPECT_EQ(update::Info(BaseVersion::V2002).files, (SV{"cheat.mti", "walk.mti", "konsole.mti"}));
    EXPECT_EQ(update::Info(BaseVersion::V20022).files, (SV{"cheat.mti", "walk.mti", "konsole.mti"}));
    EXPECT_EQ(update::Info(BaseVersion::V2005).files, (SV{"tipstrove.edb"}));
    EXPECT_EQ(update::Info(BaseVersion::V2005).containerTables, (SV{"cheat", "walk", "konsole", "update"}));
    EXPECT_TRUE(update::Info(BaseVersion::V2001).containerTables.empty());
}

// Each order is a permutation of all ten versions, and they differ only in where some versions
// fall. The start window moves 2002 v1.0 to the end. The update run puts both 2002 versions after
// 2008 and 2003 last. The direct update keeps the 2002 versions early and puts 2003 last.
TEST(BaseVersionTable, OrdersOfTheWindowsAndRuns) {
    using V = BaseVersion;
    using O = std::array<V, 10>;
    EXPECT_EQ(update::MainWindowProbeOrder(),
              (O{V::V2001, V::V2002, V::V20022, V::V2003, V::V2004, V::V2005, V::V2006, V::V2007, V::V2008, V::V2009}));
    EXPECT_EQ(update::StartWindowProbeOrder(),
              (O{V::V2001, V::V20022, V::V2003, V::V2004, V::V2005, V::V2006, V::V2007, V::V2008, V::V2009, V::V2002}));
    EXPECT_EQ(update::UpdateRunOrder(),
              (O{V::V2001, V::V2004, V::V2005, V::V2006, V::V2007, V::V2008, V::V2002, V::V20022, V::V2009, V::V2003}));
    EXPECT_EQ(update::DirectUpdateOrder(),
              (O{V::V2001, V::V2002, V::V20022, V::V2004, V::V2005, V::V2006, V::V2007, V::V2008, V::V2009, V::V2003}));
}

// How the values of one key decide the probe.
TEST(Probe, ValuesAndTheirTypesDecide) {
    // One scenario: fill writes the key's values, and the last two fields are the expected
    // installed flag and the Cheat text.
    struct Case {
        const char* what;
        void (*fill)(MemoryRegistry&, const std::string&);
        bool installed;
        const char* cheat;
    };
    // Taken together, the cases show the rules. Zahl must exist and be a DWORD. Cheat, Tabelle and
    // Pfad may be missing, but any that is present must be a string or expandable string. A
    // missing Cheat reads as empty text, and a key judged not installed reports an empty cheat.
    const Case cases[] = {
        {"no key at all", [](MemoryRegistry&, const std::string&) {}, false, ""},
        {"empty key", [](MemoryRegistry& r, const std::string& k) { r.CreateKey(k); }, false, ""},
        {"all four values",
         [](MemoryRegistry& r, const std::string& k) {
             r.SetString(k, "Tabelle", "t");
             r.SetString(k, "Pfad", "C:\\Base\\");
             r.SetString(k, "Cheat", "C:\\Base\\Data\\");
             r.SetDWord(k, "Zahl", 2009);
         },
         true, "C:\\Base\\Data\\"},
        {"only Cheat and Zahl",
         [](MemoryRegistry& r, const std::string& k) {
             r.SetString(k, "Cheat", "D:\\Cheats\\");
             r.SetDWord(k, "Zahl", 0);
         },
         true, "D:\\Cheats\\"},
        {"only Zahl: Cheat reads as empty text",
         [](MemoryRegistry& r, const std::string& k) { r.SetDWord(k, "Zahl", 1); }, true, ""},
        {"Zahl stored as a string",
         [](MemoryRegistry& r, const std::string& k) {
             r.SetString(k, "Cheat", "C:\\Base\\");
             r.SetString(k, "Zahl", "1");
         },
         false, ""},
        {"Zahl missing",
         [](MemoryRegistry& r, const std::string& k) {
             r.SetString(k, "Tabelle", "t");
             r.SetString(k, "Pfad", "p");
             r.SetString(k, "Cheat", "C:\\Base\\");
         },
         false, ""},
        {"Zahl as a 64-bit number",
         [](MemoryRegistry& r, const std::string& k) {
             r.SetString(k, "Cheat", "C:\\Base\\");
             RegValue q;
             q.type = RegValue::QWord;
             // A 64-bit Zahl is refused even though it holds 1: only the DWORD type passes.
             q.rawType = 11;
             q.qword = 1;
             r.SetValue(k, "Zahl", q);
         },
         false, ""},
        {"Cheat as a number",
         [](MemoryRegistry& r, const std::string& k) {
             r.SetDWord(k, "Cheat", 5);
             r.SetDWord(k, "Zahl", 1);
         },
         false, ""},
        {"Tabelle as binary data",
         [](MemoryRegistry& r, const std::string& k) {
             // One non-string Tabelle is enough to refuse the key, even with a valid Cheat and
             // Zahl.
             r.SetValue(k, "Tabelle", RegValue::MakeBinary({1, 2}));
             r.SetString(k, "Cheat", "C:\\Base\\");
             r.SetDWord(k, "Zahl", 1);
         },
         false, ""},
        {"Pfad as a number",
         [](MemoryRegistry& r, const std::string& k) {
             r.SetDWord(k, "Pfad", 5);
             r.SetString(k, "Cheat", "C:\\Base\\");
             r.SetDWord(k, "Zahl", 1);
         },
         false, ""},
        {"expandable strings count as strings",
         [](MemoryRegistry& r, const std::string& k) {
             // Expandable strings are accepted but returned as stored: the expected cheat is the
             // unexpanded text. Pfad keeps its %ProgramFiles% placeholder, and only the installed
             // flag shows it was accepted.
             r.SetValue(k, "Pfad", RegValue::MakeExpandString("%ProgramFiles%\\Base\\"));
             r.SetValue(k, "Cheat", RegValue::MakeExpandString("C:\\Base\\"));
             r.SetDWord(k, "Zahl", 1);
         },
         true, "C:\\Base\\"},
    };
    // Each case starts from a fresh registry and writes under the 2004 key, so no case sees values
    // left by another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryRegistry reg;
        c.fill(reg, Key(BaseVersion::V2004));
        const update::ProbeResult r = update::ProbeBase(reg, BaseVersion::V2004);
        EXPECT_EQ(r.installed, c.installed);
        EXPECT_EQ(r.cheat, c.cheat);
    }
}

// Installs one version at a time and probes all ten. Only that version may report installed, which
// shows the key lookup is exact: Base2002 and Base20022 do not match each other.
TEST(Probe, EachKeyAnnouncesOnlyItsOwnVersion) {
    for (const update::BaseVersionInfo& only : update::BaseVersions()) {
        SCOPED_TRACE(std::string(only.name));
        MemoryRegistry reg;
        // The folder includes the version name, so each install writes distinct text.
        Install(reg, only.version, "C:\\Base " + std::string(only.name) + "\\");
        for (const update::ProbedVersion& p : update::ProbeAll(reg, update::MainWindowProbeOrder())) {
            EXPECT_EQ(p.result.installed, p.version == only.version) << update::Info(p.version).name;
        }
    }
}

// ProbeAll returns one entry per element of the given order, in that same order. With the
// start-window order, index 8 is 2009 and the last entry is 2002 v1.0.
TEST(Probe, ProbeAllKeepsTheGivenOrder) {
    MemoryRegistry reg;
    Install(reg, BaseVersion::V2002, "C:\\B2002\\");
    Install(reg, BaseVersion::V2009, "C:\\B2009\\");
    const auto all = update::ProbeAll(reg, update::StartWindowProbeOrder());
    ASSERT_EQ(all.size(), 10u);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].version, update::StartWindowProbeOrder()[i]);
    EXPECT_TRUE(all.back().result.installed);  // 2002 v1.0 comes last here
    EXPECT_EQ(all.back().result.cheat, "C:\\B2002\\");
    EXPECT_TRUE(all[8].result.installed);  // 2009
    EXPECT_FALSE(all[0].result.installed);
}

// Registry export files, as the program finds them through TIPSTROVE_REGISTRY.
class ProbeRegFile : public ::testing::Test {
protected:
    // The directory name joins the process id and the test name, so concurrent test processes and
    // sibling tests never share files.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("probe_regfile_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // remove_all gets an error_code, so a failed cleanup is ignored instead of throwing out of
    // TearDown.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Always writes to the same system.reg in dir_, replacing any earlier text, and returns its
    // path. Binary mode keeps the given line endings byte for byte.
    std::string Write(const std::string& text) {
        const std::string path = (dir_ / "system.reg").string();
        // The temporary stream is flushed and closed at the end of this statement, before the
        // caller reads the file.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::filesystem::path dir_;
};

TEST_F(ProbeRegFile, Regedit4Export) {
    const std::string path = Write(
        "REGEDIT4\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\tipstrove\\Base2001]\r\n"
        "\"Tabelle\"=\"cheat\"\r\n"
        "\"Pfad\"=\"C:\\\\TSV\\\\\"\r\n"
        "\"Cheat\"=\"C:\\\\TSV\\\\Data\\\\\"\r\n"
        "\"Zahl\"=dword:00000004\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\tipstrove\\Base20022]\r\n"
        "\"Cheat\"=\"C:\\\\Base2002\\\\\"\r\n"
        "\"Zahl\"=\"2\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\tipstrove\\Base2008]\r\n"
        "\"Cheat\"=\"C:\\\\Base2008\\\\\"\r\n"
        "\"Zahl\"=dword:00000001\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\tipstrove\\Base2009]\r\n"
        "\"Tabelle\"=\"cheat\"\r\n"
        "\"Pfad\"=\"C:\\\\Base2009\\\\\"\r\n"
        "\"Cheat\"=\"C:\\\\Base2009\\\\\"\r\n\r\n");
    std::string error;
    // On failure FromFile returns an empty result and fills error, which the ASSERT prints.
    auto reg = platform::Registry::FromFile(path, std::nullopt, &error);
    ASSERT_TRUE(reg) << error;
    const update::ProbeResult r2001 = update::ProbeBase(*reg, BaseVersion::V2001);
    EXPECT_TRUE(r2001.installed);
    EXPECT_EQ(r2001.cheat, "C:\\TSV\\Data\\");
    EXPECT_FALSE(update::ProbeBase(*reg, BaseVersion::V20022).installed);  // "Zahl" is a string
    EXPECT_TRUE(update::ProbeBase(*reg, BaseVersion::V2008).installed);    // no "Tabelle", no "Pfad"
    EXPECT_FALSE(update::ProbeBase(*reg, BaseVersion::V2009).installed);   // no "Zahl"
    // No Base2002 section exists. The Base20022 section does not satisfy a lookup for Base2002.
    EXPECT_FALSE(update::ProbeBase(*reg, BaseVersion::V2002).installed);   // "Base20022" is not "Base2002"
}

// This export uses LF-only line endings, so both ending styles are exercised.
TEST_F(ProbeRegFile, FoundThroughTheEnvironment) {
    const std::string path = Write(
        "REGEDIT4\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\tipstrove\\Base2002]\n"
        "\"Cheat\"=\"/srv/bases/2002/\"\n"
        "\"Zahl\"=dword:00000001\n");
    // The variable is saved and restored right after FromEnvironment, before any assertion can end
    // the test early, so other tests never see this path. Because the probes run after the
    // restore, the registry must have taken the path when FromEnvironment was called.
    const char* old = std::getenv("TIPSTROVE_REGISTRY");
    const std::string saved = old ? old : "";
    ::setenv("TIPSTROVE_REGISTRY", path.c_str(), 1);
    auto reg = platform::Registry::FromEnvironment();
    if (old)
        ::setenv("TIPSTROVE_REGISTRY", saved.c_str(), 1);
    else
        ::unsetenv("TIPSTROVE_REGISTRY");
    ASSERT_TRUE(reg);
    const update::ProbeResult r = update::ProbeBase(*reg, BaseVersion::V2002);
    EXPECT_TRUE(r.installed);
    EXPECT_EQ(r.cheat, "/srv/bases/2002/");
    // A path without a drive letter passes unchanged into folder, which here equals the Cheat
    // value.
    EXPECT_EQ(r.folder, "/srv/bases/2002/");  // a Linux folder is used as it is
}

// A missing export file still yields a usable registry, one that simply holds no keys, so every
// version probes as not installed.
TEST_F(ProbeRegFile, MissingFileMeansNothingInstalled) {
    auto reg = platform::Registry::FromFile((dir_ / "absent.reg").string());
    ASSERT_TRUE(reg);
    for (const update::ProbedVersion& p : update::ProbeAll(*reg, update::MainWindowProbeOrder()))
        EXPECT_FALSE(p.result.installed);
}

// A MemoryRegistry given a prefix maps drive C: into prefix/drive_c and turns backslashes into
// slashes. For example, "C:\\Tipstrove\\Base2006\\" becomes prefix +
// "/drive_c/Tipstrove/Base2006/", while cheat keeps the raw registry text.
TEST_F(ProbeRegFile, DriveFolderMapsIntoTheWinePrefix) {
    const std::string prefix = (dir_ / "wine").string();
    std::filesystem::create_directories(dir_ / "wine" / "drive_c");
    MemoryRegistry reg(prefix);
    Install(reg, BaseVersion::V2006, "C:\\Tipstrove\\Base2006\\");
    const update::ProbeResult r = update::ProbeBase(reg, BaseVersion::V2006);
    ASSERT_TRUE(r.installed);
    EXPECT_EQ(r.cheat, "C:\\Tipstrove\\Base2006\\");
    EXPECT_EQ(r.folder, prefix + "/drive_c/Tipstrove/Base2006/");
}

}  // namespace
