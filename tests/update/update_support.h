// Helpers for the update tests: flat tables built from JSON with mtitool's
// builder into a scratch folder, read back through TMiniTable; the
// program's eight flat tables; a view that records what the run shows.
#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/variant.h"
#include "flattable/minitable.h"
#include "platform/registry.h"
#include "update/program_tables.h"
#include "update/run.h"

namespace updtest {

// A fresh folder below the temporary directory, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }  // ends in '/'
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// The table description (fields, indexes) of a source JSON below data/,
// e.g. "bases/2002v2/cheat.json", with its records.
QJsonObject Schema(const std::string& dataRelative);
// Builds a table at tablePath (".mti") from the description with these records.
void BuildTable(const QJsonObject& schema, const QJsonArray& records, const std::string& tablePath);
// Builds the table from its source JSON below data/, with the records of that source.
void BuildSample(const std::string& dataRelative, const std::string& tablePath);

// One row of a table as read through TMiniTable.
struct Row {
    std::map<std::string, db::Variant> values;  // field name as defined -> value (null when empty)
    std::string S(const std::string& field) const;
    double D(const std::string& field) const;   // date-times and numbers; empty reads as 0
    bool Null(const std::string& field) const;
};
std::vector<Row> ReadTable(const std::string& tablePath);
// Rows whose "Titel" is title (and "System" system, when given).
std::vector<Row> Find(const std::vector<Row>& rows, const std::string& title, const char* system = nullptr);

// Everything the run showed, in order.
class RecordingView : public update::UpdateView {
public:
    struct Call {
        std::string what;  // "cursor", "edit3", "range", "position", "updated", "repaint", "message"
        int a = 0;
        int b = 0;
        std::string text;
    };
    void SetCursor(update::RunCursor c) override { calls.push_back({"cursor", static_cast<int>(c), 0, {}}); }
    void SetWorkProcess(const std::string& t) override { calls.push_back({"edit3", 0, 0, t}); }
    void SetProgressRange(int min, int max) override { calls.push_back({"range", min, max, {}}); }
    void SetProgressPosition(int p) override { calls.push_back({"position", p, 0, {}}); }
    void ShowVersionUpdated(update::BaseVersion v) override {
        calls.push_back({"updated", static_cast<int>(v), 0, std::string(update::Info(v).tickImage)});
    }
    void RepaintInstalledGroup() override { calls.push_back({"repaint", 0, 0, {}}); }
    void ShowMessage(const std::string& t) override { calls.push_back({"message", 0, 0, t}); }
    std::vector<Call> calls;
};

using update::ProgramTables;

// Registers a base version in a memory registry with its "Cheat" folder.
void Install(platform::MemoryRegistry& reg, update::BaseVersion v, const std::string& folder);

// Changes the current directory for the lifetime of the object.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir);
    ~InDirectory();

private:
    std::string saved_;
};

}  // namespace updtest
