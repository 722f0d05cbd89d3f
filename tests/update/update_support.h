// Helpers for the update tests: flat tables built from JSON with mtitool's
// builder into a scratch folder, read back through TMiniTable; the
// program's eight flat tables; a view that records what the run shows.
#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/memdataset.h"
#include "db/variant.h"
#include "flattable/minitable.h"
#include "platform/registry.h"
#include "update/program_tables.h"
#include "update/direct.h"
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

// A table of a container base read back through the container engine
// (read-only, with the bases' password unless given).
std::vector<Row> ReadContainer(const std::string& file, const std::string& table,
                               const std::string& password = "470215836");
// Makes a container file with the given tables (fields Titel and Text only).
void MakeContainer(const std::string& file, const std::string& password, const std::vector<std::string>& tables);
// The sample container base of a version folder ("2004", "2009") as the build made it.
std::string SampleContainer(const std::string& version);

// Container bases held in memory by file name (folder + "tipstrove.edb"),
// standing in for the main window's VaultDatabase1 and its four tables:
// a name that was never added, or a base that refuses the password, does
// not open; a base without "update" opens every table but that one.
class MemoryContainers : public update::ContainerObjects {
public:
    enum class Kind { Good, RefusesPassword, LacksUpdate };
    MemoryContainers();
    ~MemoryContainers() override;
    // The fields of "cheat", "walk", "konsole" and "update" in the bases.
    static std::vector<db::TMemoryDataSet::Column> Columns(const std::string& table);
    void Add(const std::string& folder, Kind kind = Kind::Good);
    void AddRecord(const std::string& folder, const std::string& table,
                   const std::map<std::string, db::Variant>& values);
    std::vector<Row> Read(const std::string& folder, const std::string& table);
    const std::string& fileName() const { return fileName_; }

    void SetDatabaseFileName(const std::string& path) override { fileName_ = path; }
    db::TDataSet& CTable() override { return Table(0); }
    db::TDataSet& wTable() override { return Table(1); }
    db::TDataSet& kTable() override { return Table(2); }
    db::TDataSet& update() override { return Table(3); }

private:
    struct Base;
    db::TDataSet& Table(int i);
    Base& At(const std::string& folder);
    std::map<std::string, std::unique_ptr<Base>> bases_;
    std::unique_ptr<Base> missing_;
    std::string fileName_;
};

// Program windows on the desktop, by title.
struct FakeDesktop {
    std::set<std::string> titles;
    std::function<bool(const std::string&)> WindowOpen() {
        return [this](const std::string& title) { return titles.count(title) > 0; };
    }
};

// The direct update's view: the run's calls, then the closing sequence.
class RecordingDirectView : public update::DirectUpdateView {
public:
    void SetCursor(update::RunCursor c) override { rec.SetCursor(c); }
    void SetWorkProcess(const std::string& t) override { rec.SetWorkProcess(t); }
    void SetProgressRange(int min, int max) override { rec.SetProgressRange(min, max); }
    void SetProgressPosition(int p) override { rec.SetProgressPosition(p); }
    void ShowVersionUpdated(update::BaseVersion v) override { rec.ShowVersionUpdated(v); }
    void RepaintInstalledGroup() override { rec.RepaintInstalledGroup(); }
    void ShowMessage(const std::string& t) override { rec.ShowMessage(t); }
    void CloseStartWindow() override { rec.calls.push_back({"close", 0, 0, {}}); }
    void StartProgram(const std::string& p) override { rec.calls.push_back({"start", 0, 0, p}); }
    RecordingView rec;
};

// Changes the current directory for the lifetime of the object.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir);
    ~InDirectory();

private:
    std::string saved_;
};

}  // namespace updtest
