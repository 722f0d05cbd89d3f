// vaulttool build and dump, run as the real program.
#include "table_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace {

using tabletest::TempDir;

// Exit status of the tool, with its captured stdout and stderr.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Wraps the text in single quotes and turns each quote into '\'' so the shell passes it literally;
// for example, it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the built tool through the shell with stdout and stderr sent to files in the folder, which
// each call overwrites. The status is the exit code after a normal exit and -1 otherwise.
Result RunTool(const TempDir& dir, const std::vector<std::string>& args) {
    std::string cmd = Quote(std::string(TIP_BINARY_DIR) + "/tools/vaulttool/vaulttool");
    for (const auto& a : args) cmd.append(" ").append(Quote(a));
    const std::string out = dir.File("stdout"), err = dir.File("stderr");
    cmd += " >" + Quote(out) + " 2>" + Quote(err);
    const int raw = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    auto o = storetest::ReadAll(out), e = storetest::ReadAll(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

// Two tables: one with compressed BLOBs and a case-insensitive index, one with its own table
// password, an autoinc field and a required field.
const char* kDescription = R"({"password": "470215836", "file_mode": "compact", "tables": [
 {"name": "cheat", "blob_compression": 1,
  "fields": [{"name": "Titel", "type": "string", "size": 100}, {"name": "Text", "type": "memo"},
             {"name": "ADate", "type": "float"}],
  "indexes": [{"name": "ByTitel", "fields": ["Titel"], "case_insensitive": true}],
  "records": [{"Titel": "Anno 1701", "Text": "Geld: Strg+G", "ADate": 40148.5},
              {"Titel": "Über Tage", "ADate": 40150}]},
 {"name": "update", "table_password": "geheim",
  "fields": [{"name": "Nr", "type": "autoinc"}, {"name": "Issue", "type": "string", "size": 20, "required": true},
             {"name": "Tag", "type": "date"}, {"name": "Neu", "type": "boolean"}],
  "records": [{"Nr": 5, "Issue": "12.2009", "Tag": 40148, "Neu": true}, {"Issue": "11.2009"}]}
]})";

TEST(VaulttoolTables, BuildAndDump) {
    TempDir dir;
    storetest::WriteAll(dir.File("desc.json"), std::vector<uint8_t>(kDescription, kDescription + std::strlen(kDescription)));
    const std::string db = dir.File("tipstrove.edb");
    Result build = RunTool(dir, {"build", dir.File("desc.json"), db});
    ASSERT_EQ(build.status, 0) << build.err;

    // The expected dump lists the autoinc field Nr last. The second record, given no Nr, gets 6
    // after the explicit 5, and its unset Tag and Neu dump as null.
    Result dump = RunTool(dir, {"dump", db, "--password", "470215836", "--table", "update",
                                "--table-password", "geheim"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out,
              "{\"tables\": [\n"
              "  {\"name\": \"update\",\n"
              "   \"fields\": [\n"
              "    {\"name\": \"Issue\", \"type\": \"string\", \"size\": 20},\n"
              "    {\"name\": \"Tag\", \"type\": \"date\", \"size\": 0},\n"
              "    {\"name\": \"Neu\", \"type\": \"boolean\", \"size\": 0},\n"
              "    {\"name\": \"Nr\", \"type\": \"autoinc\", \"size\": 0}\n"
              "   ],\n"
              "   \"records\": [\n"
              "    {\"Issue\": \"12.2009\", \"Tag\": 40148, \"Neu\": true, \"Nr\": 5},\n"
              "    {\"Issue\": \"11.2009\", \"Tag\": null, \"Neu\": null, \"Nr\": 6}\n"
              "   ]}\n"
              "]}\n");

    dump = RunTool(dir, {"dump", db, "--password", "470215836", "--table", "cheat"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    // Matched with find up to "id", because each record goes on with an id field whose value is
    // not checked.
    EXPECT_NE(dump.out.find("{\"Titel\": \"Anno 1701\", \"Text\": \"Geld: Strg+G\", \"ADate\": 40148.5, \"id"),
              std::string::npos)
        << dump.out;
    // The string is split after the hex escape because the letters that follow are hex digits and
    // would otherwise be read into it.
    EXPECT_NE(dump.out.find("{\"Titel\": \"\xC3\x9c" "ber Tage\", \"Text\": null, \"ADate\": 40150, \"id"),
              std::string::npos)
        << dump.out;

    // Without --table-password the protected table fails: exit status 1 and the exact message on
    // stderr.
    Result wrong = RunTool(dir, {"dump", db, "--password", "470215836", "--table", "update"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "table \"update\": invalid password.\n");
}

}  // namespace
