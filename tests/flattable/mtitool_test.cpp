// mtitool: the files it builds and the JSON it dumps.
#include "flat_support.h"

namespace flattable::testing {
namespace {

const char* kAllTypes = R"({"version": 5.0, "memo_block_size": 64,
  "fields": [{"name": "Titel", "type": "S", "size": 21}, {"name": "Text", "type": "M"},
             {"name": "Date", "type": "D"}, {"name": "Ok", "type": "B"}, {"name": "Price", "type": "C"},
             {"name": "Ratio", "type": "F"}, {"name": "Old", "type": "R"}, {"name": "Num", "type": "I"},
             {"name": "Id", "type": "A"}],
  "indexes": [{"name": "Primary", "fields": ["Titel"], "options": 1},
              {"name": "ci", "fields": ["Titel"], "case_insensitive": true}],
  "records": [{"Titel": "Caf\u00e9", "Text": "S\u00fc\u00df \u20ac", "Date": 40148.5, "Ok": true, "Price": 9.99,
               "Ratio": -0.25, "Old": 2.5, "Num": -3},
              null,
              {"Titel": "Alpha", "Ok": false}]})";

// Builds a table from kAllTypes, checks a few raw bytes of the .MTD file through the engine's
// field offsets, then checks the full JSON that the tool's dump prints for the same table.
TEST(FlatTool, BuildsBytesAndDumpsThemBack) {
    ScratchDir dir;
    std::string t = BuildTable(dir, "all.mti", kAllTypes);
    // Text goes to the files as Windows-1252 bytes.
    auto mtd = ReadBytes(Base(t) + ".MTD");
    TmtbDBEng eng;
    ASSERT_NO_FATAL_FAILURE(OpenOk(eng, t, TmtbDBEng::OpenMode::ReadOnly));
    // The checks treat the .MTD as records of R bytes starting at offset 0, so byte k of record 2
    // sits at 2 * R + k and record 1 starts at R.
    const size_t R = size_t(eng.Def().recordLength);
    const auto& f0 = eng.Def().fields[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mtd.data() + f0.offset), 5), std::string("Caf\xE9\0", 5));
    EXPECT_EQ(mtd[R], 0xFF);  // record 1 was left free
    EXPECT_EQ(mtd[2 * R + 3], 1);
    EXPECT_EQ(mtd[2 * R + eng.Def().fields[3].offset], 0);  // "Ok": false is a value
    EXPECT_EQ(mtd[2 * R + 2], 0);                           // no date
    eng.Close();

    // The path is wrapped in single quotes because RunTool takes one command line.
    RunResult r = RunTool("dump '" + t + "'", dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // Each field's size is filled in, and case_insensitive comes back as options 4. Absent values
    // print as null, while "Ok": false stays false. Text is turned back into UTF-8. The records do
    // not come out in stored order: Café is in record 0 and Alpha in record 2, yet Alpha is
    // printed first.
    EXPECT_EQ(r.out,
              "{\n"
              " \"fields\": [\n"
              "  {\"name\": \"Titel\", \"type\": \"S\", \"size\": 21},\n"
              "  {\"name\": \"Text\", \"type\": \"M\", \"size\": 4},\n"
              "  {\"name\": \"Date\", \"type\": \"D\", \"size\": 8},\n"
              "  {\"name\": \"Ok\", \"type\": \"B\", \"size\": 2},\n"
              "  {\"name\": \"Price\", \"type\": \"C\", \"size\": 8},\n"
              "  {\"name\": \"Ratio\", \"type\": \"F\", \"size\": 8},\n"
              "  {\"name\": \"Old\", \"type\": \"R\", \"size\": 6},\n"
              "  {\"name\": \"Num\", \"type\": \"I\", \"size\": 4},\n"
              "  {\"name\": \"Id\", \"type\": \"A\", \"size\": 4}\n"
              " ],\n"
              " \"indexes\": [\n"
              "  {\"name\": \"Primary\", \"fields\": [\"Titel\"], \"options\": 1},\n"
              "  {\"name\": \"ci\", \"fields\": [\"Titel\"], \"options\": 4}\n"
              " ],\n"
              " \"records\": [\n"
              "  {\"Titel\": \"Alpha\", \"Text\": null, \"Date\": null, \"Ok\": false, \"Price\": null, \"Ratio\": null, "
              "\"Old\": null, \"Num\": null, \"Id\": 1},\n"
              "  {\"Titel\": \"Caf\xC3\xA9\", \"Text\": \"S\xC3\xBC\xC3\x9F \xE2\x82\xAC\", \"Date\": 40148.5, \"Ok\": true, "
              "\"Price\": 9.99, \"Ratio\": -0.25, \"Old\": 2.5, \"Num\": -3, \"Id\": 0}\n"
              " ]\n"
              "}\n");
}

// With the .MTD gone the table cannot open. The tool must exit nonzero, print nothing on stdout,
// and pass the engine's own message through on stderr.
TEST(FlatTool, DamagedTableGivesTheEngineMessage) {
    ScratchDir dir;
    std::string t = BuildTable(dir, "d.mti", kAllTypes);
    std::filesystem::remove(Base(t) + ".MTD");
    RunResult r = RunTool("dump '" + t + "'", dir);
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.out, "");
    // find is used rather than equality because stderr may hold more text around the message.
    EXPECT_NE(r.err.find(t + " cannot be opened for exclusive use.  The table may be corrupted. Suggest rebuild"),
              std::string::npos)
        << r.err;
}

// The bad inputs are a string field with no size, an index naming an unknown field, an empty index
// list, two records with the same value in the indexed field, and text that is not JSON.
TEST(FlatTool, RejectsBadDescriptions) {
    ScratchDir dir;
    const char* bad[] = {
        R"({"fields": [{"name": "T", "type": "S"}], "indexes": [{"name": "P", "fields": ["T"]}]})",
        R"({"fields": [{"name": "T", "type": "S", "size": 9}], "indexes": [{"name": "P", "fields": ["X"]}]})",
        R"({"fields": [{"name": "T", "type": "S", "size": 9}], "indexes": []})",
        R"({"fields": [{"name": "T", "type": "S", "size": 9}], "indexes": [{"name": "P", "fields": ["T"]}],
            "records": [{"T": "a"}, {"T": "a"}]})",
        "not json",
    };
    for (const char* json : bad) {
        SCOPED_TRACE(json);
        // Every case rewrites the same bad.json. Only a nonzero exit and a nonempty stderr are
        // required, not any particular message.
        WriteText(dir.Path("bad.json"), json);
        RunResult r = RunTool("build '" + dir.Path("bad.json") + "' '" + dir.Path("bad.mti") + "'", dir);
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err, "");
    }
}

}  // namespace
}  // namespace flattable::testing
