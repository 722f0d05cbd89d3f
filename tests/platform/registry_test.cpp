/*
 * Tests Registry, which reads registry exports from bytes or a file and answers Read, KeyExists,
 * ValueNames and MapPath for HKEY_LOCAL_MACHINE keys. It covers REGEDIT4 ANSI exports, version 5
 * UTF-16 exports and Wine system.reg files, along with malformed input, the 32-bit view
 * preference, mapping Windows paths into a Wine prefix, and the order in which FromEnvironment
 * picks its source. FromBytes and FromFile return a usable registry even on unreadable input, with
 * the reason in the optional error string. Key and value names are matched without regard to
 * letter case. MemoryRegistry is an editable in-memory registry answering the same Read and
 * KeyExists calls.
 */
#include "platform/registry.h"

#include "platform/text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using platform_test::ScopedEnv;
using platform_test::TempDir;
using platform_test::WriteBytes;

// The key path as looked up, with the hive prefix left off, which Read accepts.
const char* const kBase2001 = "SOFTWARE\\tipstrove\\Base2001";

// What regedit of Windows 98 writes: ANSI text, CR LF.
const std::string kRegedit4 =
    "REGEDIT4\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\tipstrove\\Base2001]\r\n"
    "\"Tabelle\"=\"cheat\"\r\n"
    "\"Pfad\"=\"C:\\\\Programme\\\\Tipstrove\\\\\"\r\n"
    "\"Cheat\"=\"C:\\\\Programme\\\\Tipstrove\\\\Daten\\\\\"\r\n"
    "\"Zahl\"=dword:0000002a\r\n"
    "\"Gr\xF6\xDF" "e\"=\"Spiele f\xFCr \x80 \\\"Quote\\\"\"\r\n"
    "\"Exp\"=hex(2):25,77,69,6e,64,69,72,25,5c,80,00\r\n"
    "\"Bin\"=hex:01,02,\\\r\n"
    "  03,ff\r\n"
    "@=\"default\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\tipstrove\\Base2002]\r\n"
    "\"Cheat\"=\"elsewhere\"\r\n";

TEST(RegistryFile, Regedit4AnsiExport) {
    std::string error;
    // std::nullopt means no Wine prefix; error stays empty on success.
    auto reg = Registry::FromBytes(kRegedit4, std::nullopt, &error);
    EXPECT_EQ(error, "");
    auto cheat = reg->Read(kBase2001, "Cheat");
    ASSERT_TRUE(cheat.has_value());
    EXPECT_EQ(cheat->type, RegValue::String);
    EXPECT_EQ(cheat->text, "C:\\Programme\\Tipstrove\\Daten\\");

    // The key and value name differ in case from the file and still find Zahl.
    auto zahl = reg->Read("software\\TIPSTROVE\\base2001", "ZAHL");
    ASSERT_TRUE(zahl.has_value());
    EXPECT_EQ(zahl->type, RegValue::DWord);
    // dword:0000002a is hexadecimal for 42.
    EXPECT_EQ(zahl->dword, 42u);

    auto text = reg->Read(kBase2001, "gr\u00D6\u00DFe");  // names ignore letter case
    ASSERT_TRUE(text.has_value());
    // The REGEDIT4 bytes are ANSI and come back as UTF-8 text, and the escaped quotes lose their
    // backslashes.
    EXPECT_EQ(text->text, "Spiele f\u00FCr \u20AC \"Quote\"");

    auto exp = reg->Read(kBase2001, "Exp");
    ASSERT_TRUE(exp.has_value());
    EXPECT_EQ(exp->type, RegValue::ExpandString);
    EXPECT_EQ(exp->text, "%windir%\\\u20AC");  // ANSI bytes in REGEDIT4

    auto bin = reg->Read(kBase2001, "Bin");
    ASSERT_TRUE(bin.has_value());
    EXPECT_EQ(bin->type, RegValue::Binary);
    // The line after the trailing backslash is joined to it, giving four bytes.
    EXPECT_EQ(bin->data, (std::vector<uint8_t>{1, 2, 3, 0xFF}));

    // The file writes the default value as @, and it can be read under "" or "@".
    EXPECT_EQ(reg->Read(kBase2001, "")->text, "default");
    EXPECT_EQ(reg->Read(kBase2001, "@")->text, "default");
    EXPECT_FALSE(reg->Read(kBase2001, "Missing").has_value());
    EXPECT_TRUE(reg->KeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\tipstrove"));
    // Keys of other hives are not part of HKEY_LOCAL_MACHINE.
    EXPECT_FALSE(reg->KeyExists("SOFTWARE\\tipstrove\\Base2002"));
    // Lower-case Software changes nothing; the HKEY_CURRENT_USER key still stays out.
    EXPECT_FALSE(reg->KeyExists("Software\\tipstrove\\Base2002"));
}

// Builds a UTF-16 little-endian file starting with its byte-order mark, the form version 5 exports
// take.
std::string Utf16File(const std::string& utf8) { return "\xFF\xFE" + Utf8ToUtf16Le(utf8); }

TEST(RegistryFile, Version5UnicodeExport) {
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\tipstrove\\Base2003]\r\n"
        "\"Cheat\"=\"D:\\\\Spiele\\\\Tipstrove f\u00FCr \u0141\u00F3d\u017A\\\\\"\r\n"
        "\"Zahl\"=\"5\"\r\n"
        "\"Pfad\"=hex(2):43,00,3a,00,5c,00,ac,20,00,00\r\n"
        "\"List\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\r\n"
        "\"Big\"=hex(b):01,00,00,00,02,00,00,00\r\n"
        "\"Gone\"=\"x\"\r\n"
        "\"Gone\"=-\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\tipstrove\\Old]\r\n"
        "\"Zahl\"=dword:00000001\r\n"
        "\r\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\tipstrove\\Old]\r\n";
    auto reg = Registry::FromBytes(Utf16File(text));
    const char* key = "SOFTWARE\\tipstrove\\Base2003";
    auto cheat = reg->Read(key, "Cheat");
    ASSERT_TRUE(cheat.has_value());
    EXPECT_EQ(cheat->text, "D:\\Spiele\\Tipstrove f\u00FCr \u0141\u00F3d\u017A\\");
    // A number stored as text keeps its type: the probe rejects it.
    EXPECT_EQ(reg->Read(key, "Zahl")->type, RegValue::String);
    auto pfad = reg->Read(key, "Pfad");
    EXPECT_EQ(pfad->type, RegValue::ExpandString);
    EXPECT_EQ(pfad->text, "C:\\\u20AC");
    auto list = reg->Read(key, "List");
    EXPECT_EQ(list->type, RegValue::MultiString);
    // hex(7) is a list of UTF-16 strings; the text keeps one NUL between items and drops the final
    // double terminator, which gives "a", NUL, "bc".
    EXPECT_EQ(list->text, std::string("a\0bc", 4));
    auto big = reg->Read(key, "Big");
    EXPECT_EQ(big->type, RegValue::QWord);
    // hex(b) bytes are little-endian: the low word is 1 and the high word is 2.
    EXPECT_EQ(big->qword, 0x0000000200000001ULL);
    // A later =- line deletes the value set just above it.
    EXPECT_FALSE(reg->Read(key, "Gone").has_value());
    // A [-key] section removes the whole key defined earlier in the file.
    EXPECT_FALSE(reg->KeyExists("SOFTWARE\\tipstrove\\Old"));
    // ValueNames comes back sorted and without the deleted Gone.
    EXPECT_EQ(reg->ValueNames(key), (std::vector<std::string>{"Big", "Cheat", "List", "Pfad", "Zahl"}));
}

const std::string kWineSystemReg =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "#arch=win32\n"
    "\n"
    "[Software\\\\tipstrove\\\\Base2004] 1234567890\n"
    "#time=1d2b3c4d5e6f708\n"
    "\"Cheat\"=\"C:\\\\Games\\\\Base\\\\\"\n"
    "\"Pfad\"=str(2):\"%ProgramFiles%\\\\Tipstrove\"\n"
    "\"Tabelle\"=\"Caf\\xe9 \\\"Q\\\" tab\\there\\n\"\n"
    "\"Zahl\"=dword:00000007\n"
    "\"Data\"=hex(2):43,00,3a,00,5c,00,47,00,\\\n"
    "  00,00\n"
    "\"Name \\x20ac\"=\"euro\"\n"
    "\n"
    "[Software\\\\tipstrove\\\\Base2005] 1234567891\n"
    "\"Cheat\"=\"Z:\\\\home\\\\user\\\\base\\\\\"\n"
    "\"Zahl\"=hex(4):2a,00,00,00\n";

TEST(RegistryFile, WineSystemReg) {
    auto reg = Registry::FromBytes(kWineSystemReg);
    const char* key = "SOFTWARE\\tipstrove\\Base2004";
    // Wine doubles the backslashes in key names and strings; Read takes the single form.
    EXPECT_EQ(reg->Read(key, "Cheat")->text, "C:\\Games\\Base\\");
    auto pfad = reg->Read(key, "Pfad");
    // str(2) is Wine's form of an expandable string.
    EXPECT_EQ(pfad->type, RegValue::ExpandString);
    EXPECT_EQ(pfad->text, "%ProgramFiles%\\Tipstrove");
    // Wine's backslash escapes in the string are decoded, including the hex, quote, tab and
    // newline escapes.
    EXPECT_EQ(reg->Read(key, "Tabelle")->text, "Caf\u00E9 \"Q\" tab\there\n");
    EXPECT_EQ(reg->Read(key, "Zahl")->dword, 7u);
    auto data = reg->Read(key, "Data");
    EXPECT_EQ(data->type, RegValue::ExpandString);
    // The continued hex(2) data is read as UTF-16 up to its terminator.
    EXPECT_EQ(data->text, "C:\\G");
    // Escapes in value names are decoded too, and the lookup ignores case.
    EXPECT_EQ(reg->Read(key, "name \u20AC")->text, "euro");
    auto zahl = reg->Read("SOFTWARE\\tipstrove\\Base2005", "Zahl");
    EXPECT_EQ(zahl->type, RegValue::DWord);
    // hex(4) is a little-endian DWORD: 2a,00,00,00 gives 42.
    EXPECT_EQ(zahl->dword, 42u);
}

TEST(RegistryFile, UserHiveAndUnknownFilesGiveNothing) {
    std::string error;
    auto user = Registry::FromBytes(
        "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
        "[Software\\\\tipstrove\\\\Base2004] 1\n\"Zahl\"=dword:00000001\n");
    // The header names a user hive, so its keys are not read as machine keys.
    EXPECT_FALSE(user->KeyExists("Software\\tipstrove\\Base2004"));
    auto junk = Registry::FromBytes("hello\n[HKEY_LOCAL_MACHINE\\x]\n\"a\"=\"b\"\n", std::nullopt, &error);
    EXPECT_FALSE(junk->KeyExists("x"));
    // An unknown header parses nothing and sets the error.
    EXPECT_FALSE(error.empty());
    auto missing = Registry::FromFile("/nonexistent/system.reg", std::nullopt, &error);
    // A missing file still gives a usable, empty registry and sets the error.
    EXPECT_FALSE(missing->KeyExists("Software"));
    EXPECT_FALSE(error.empty());
}

TEST(RegistryFile, MalformedValuesAreLeftOut) {
    auto reg = Registry::FromBytes(
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=dword:xyz\n\"b\"=dword:123456789\n\"c\"=hex:1g\n"
        "\"d\"=\"unterminated\n\"e\"=hex:100\n\"ok\"=dword:1\n");
    // Each malformed line is dropped on its own and parsing goes on. The dropped lines are a dword
    // with non-hex digits, a dword with nine digits, a bad hex byte, an unterminated string and a
    // three-digit hex byte, so only ok survives.
    EXPECT_EQ(reg->ValueNames("K"), std::vector<std::string>{"ok"});
}

TEST(RegistryFile, The32BitViewIsPreferred) {
    MemoryRegistry reg;
    reg.SetString("SOFTWARE\\tipstrove\\Base2006", "Cheat", "native");
    reg.SetString("SOFTWARE\\Wow6432Node\\tipstrove\\Base2007", "Cheat", "wow");
    reg.SetString("SOFTWARE\\tipstrove\\Base2007", "Cheat", "64-bit only");
    EXPECT_EQ(reg.Read("SOFTWARE\\tipstrove\\Base2006", "Cheat")->text, "native");
    // Base2007 exists in both views, and Read takes the Wow6432Node copy.
    EXPECT_EQ(reg.Read("SOFTWARE\\tipstrove\\Base2007", "Cheat")->text, "wow");
    // The Wow6432Node path can also be named directly.
    EXPECT_EQ(reg.Read("SOFTWARE\\Wow6432Node\\tipstrove\\Base2007", "Cheat")->text, "wow");
}

TEST(RegistryPath, WindowsPathsMapIntoTheWinePrefix) {
    TempDir prefix;
    ASSERT_EQ(mkdir((prefix / "drive_c").c_str(), 0777), 0);
    // Without dosdevices the C: drive is drive_c.
    EXPECT_EQ(MapWindowsPathIntoPrefix("C:\\Games\\Base\\", prefix.path()), prefix / "drive_c/Games/Base/");
    EXPECT_EQ(MapWindowsPathIntoPrefix("c:\\Games\\Base", prefix.path()), prefix / "drive_c/Games/Base");
    EXPECT_EQ(MapWindowsPathIntoPrefix("D:\\x\\", prefix.path()), "D:\\x\\");  // unknown drive
    // With dosdevices every drive letter goes through its link.
    ASSERT_EQ(mkdir((prefix / "dosdevices").c_str(), 0777), 0);
    // A relative link, resolved from inside dosdevices to the prefix's drive_c.
    ASSERT_EQ(symlink("../drive_c", (prefix / "dosdevices/c:").c_str()), 0);
    ASSERT_EQ(symlink("/", (prefix / "dosdevices/z:").c_str()), 0);
    // Once links are involved the result is a resolved real path, so the expectations are built
    // from realpath of the prefix.
    char real[PATH_MAX];
    ASSERT_NE(realpath(prefix.path().c_str(), real), nullptr);
    EXPECT_EQ(MapWindowsPathIntoPrefix("C:\\Games\\Base\\", prefix.path()), std::string(real) + "/drive_c/Games/Base/");
    // z: points at /, so the rest of the path lands at the filesystem root.
    EXPECT_EQ(MapWindowsPathIntoPrefix("Z:\\home\\user\\base\\", prefix.path()), "/home/user/base/");

    auto reg = Registry::FromBytes(kWineSystemReg, prefix.path());
    // MapPath applies the prefix given to FromBytes to a value read from the file.
    const std::string base = reg->MapPath(reg->Read("SOFTWARE\\tipstrove\\Base2004", "Cheat")->text);
    EXPECT_EQ(base + "cheat.mti", std::string(real) + "/drive_c/Games/Base/cheat.mti");
    // A path already in Linux form comes back unchanged.
    EXPECT_EQ(reg->MapPath("/home/x/base/"), "/home/x/base/");
    // Without a prefix nothing changes.
    EXPECT_EQ(Registry::FromBytes(kWineSystemReg)->MapPath("C:\\Games\\Base\\"), "C:\\Games\\Base\\");
}

TEST(RegistrySource, EnvironmentVariableThenWinePrefixThenHome) {
    TempDir home, prefix, other;
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv wp("WINEPREFIX", nullptr);
    // Only HOME is set at the start, so no other source can be found.
    ScopedEnv named("TIPSTROVE_REGISTRY", nullptr);
    const std::string key = "SOFTWARE\\tipstrove\\Base2004";
    auto cheatOf = [&](const Registry& r) {
        auto v = r.Read(key, "Cheat");
        return v ? v->text : std::string("<none>");
    };

    EXPECT_EQ(cheatOf(*Registry::FromEnvironment()), "<none>");  // nothing anywhere

    ASSERT_EQ(mkdir((home / ".wine").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((home / ".wine/drive_c").c_str(), 0777), 0);
    // HOME/.wine/system.reg is used when no variable names a source.
    WriteBytes(home / ".wine/system.reg", kWineSystemReg);
    auto fromHome = Registry::FromEnvironment();
    EXPECT_EQ(cheatOf(*fromHome), "C:\\Games\\Base\\");
    EXPECT_EQ(fromHome->MapPath("C:\\Games\\Base\\"), home / ".wine/drive_c/Games/Base/");

    ASSERT_EQ(mkdir((prefix / "drive_c").c_str(), 0777), 0);
    std::string second = kWineSystemReg;
    // Replaces the 9 characters of C:\\\\Games, whose backslashes are doubled in the file, so the
    // two registries differ.
    second.replace(second.find("C:\\\\Games"), 9, "C:\\\\Other");
    WriteBytes(prefix / "system.reg", second);
    // WINEPREFIX takes priority over HOME.
    ScopedEnv wp2("WINEPREFIX", prefix.path().c_str());
    auto fromPrefix = Registry::FromEnvironment();
    EXPECT_EQ(cheatOf(*fromPrefix), "C:\\Other\\Base\\");
    EXPECT_EQ(fromPrefix->MapPath("C:\\Other\\Base\\"), prefix / "drive_c/Other/Base/");

    // A plain export named by the variable: Linux paths as they are, drive
    // paths through the existing prefix.
    WriteBytes(other / "bases.reg",
               "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\tipstrove\\Base2004]\n\"Cheat\"=\"/home/x/base/\"\n");
    ScopedEnv n2("TIPSTROVE_REGISTRY", (other / "bases.reg").c_str());
    auto fromVariable = Registry::FromEnvironment();
    EXPECT_EQ(cheatOf(*fromVariable), "/home/x/base/");
    EXPECT_EQ(fromVariable->MapPath("/home/x/base/"), "/home/x/base/");
    // Drive paths from the named export map through WINEPREFIX.
    EXPECT_EQ(fromVariable->MapPath("C:\\Games\\"), prefix / "drive_c/Games/");
    {
        ScopedEnv noPrefix("WINEPREFIX", nullptr);
        ScopedEnv noHome("HOME", other.path().c_str());
        // With no prefix and a HOME that has no .wine folder, there is nothing to map into, so the
        // path stays as given.
        EXPECT_EQ(Registry::FromEnvironment()->MapPath("C:\\Games\\"), "C:\\Games\\");
    }
    // A variable that names a missing file gives an empty registry.
    ScopedEnv n3("TIPSTROVE_REGISTRY", (other / "missing.reg").c_str());
    EXPECT_EQ(cheatOf(*Registry::FromEnvironment()), "<none>");
}

TEST(MemoryRegistry, KeysValuesAndDeletion) {
    MemoryRegistry reg;
    // Both an HKLM prefix and a trailing separator are accepted.
    reg.SetString("HKLM\\SOFTWARE\\tipstrove\\Base2009", "Cheat", "/bases/2009/");
    reg.SetDWord("SOFTWARE\\tipstrove\\Base2009\\", "Zahl", 1);
    reg.CreateKey("SOFTWARE\\tipstrove\\Empty");
    // Parent keys exist implicitly once a child key is set.
    EXPECT_TRUE(reg.KeyExists("software\\tipstrove"));
    EXPECT_TRUE(reg.KeyExists("SOFTWARE\\tipstrove\\Empty"));
    // Doubled separators are collapsed, and value names ignore case.
    EXPECT_EQ(reg.Read("SOFTWARE\\\\tipstrove\\Base2009", "cheat")->text, "/bases/2009/");
    reg.DeleteValue("SOFTWARE\\tipstrove\\Base2009", "ZAHL");
    EXPECT_FALSE(reg.Read("SOFTWARE\\tipstrove\\Base2009", "Zahl").has_value());
    // DeleteKey removes the whole subtree but leaves the parent key.
    reg.DeleteKey("SOFTWARE\\tipstrove");
    EXPECT_FALSE(reg.KeyExists("SOFTWARE\\tipstrove\\Base2009"));
    EXPECT_TRUE(reg.KeyExists("SOFTWARE"));
}

}  // namespace
}  // namespace platform
