/*
 * Builds the issue tables that the window tests open and provides the scripted dialogs they answer
 * with. BuildTable describes a table as JSON (its fields, two indexes on Titel and the records),
 * writes that next to the target, runs the tool named by MTITOOL_EXE to produce <name>.mti, and
 * then deletes the JSON. IssueFolder builds its three tables in a temporary directory and makes
 * that directory current until it is destroyed. ScriptedDialogs records every question it receives
 * and answers from its public fields. FileBytes reads a whole file back for comparisons.
 */
#include "issue_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPrinter>
#include <QProcess>

namespace apptest {

namespace {

// The size key is written only when it is nonzero, so the memo and date fields are described
// without one.
QJsonObject Field(const char* name, const char* type, int size = 0) {
    QJsonObject f{{"name", name}, {"type", type}};
    if (size) f.insert("size", size);
    return f;
}

// Each index covers only Titel. The primary flag and case insensitivity are each added only when
// asked for.
QJsonObject Index(const char* name, bool primary, bool caseInsensitive) {
    QJsonObject ix{{"name", name}, {"fields", QJsonArray{"Titel"}}};
    if (primary) ix.insert("options", 1);
    if (caseInsensitive) ix.insert("case_insensitive", true);
    return ix;
}

}  // namespace

void BuildTable(const QString& folder, const QString& name, const std::vector<IssueEntry>& entries, bool console) {
    // The field order is Titel, then System (console tables only), then Text and Date.
    QJsonArray fields{Field("Titel", "S", 81)};
    if (console) fields.append(Field("System", "S", 41));
    fields.append(Field("Text", "M"));
    fields.append(Field("Date", "D"));
    QJsonArray records;
    for (const IssueEntry& e : entries) {
        QJsonObject r{{"Titel", QString::fromStdString(e.title)}, {"Date", 40150.0}};
        // An empty text leaves Text out of the record entirely; this is how an IssueEntry
        // expresses "no value".
        if (!e.text.empty()) r.insert("Text", QString::fromStdString(e.text));
        // System is written only for console tables, so the system strings of other entries are
        // dropped.
        if (console) r.insert("System", QString::fromStdString(e.system));
        records.append(r);
    }
    const QJsonObject desc{{"version", 5.0},
                           {"memo_block_size", 512},
                           {"fields", fields},
                           {"indexes", QJsonArray{Index("Primary", true, false), Index("TitelCI", false, true)}},
                           {"records", records}};
    const QString json = QDir(folder).filePath(name + ".json");
    QFile out(json);
    // ASSERT_* inside a void function returns from BuildTable alone: the current test fails and
    // the steps after it are skipped.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(desc).toJson());
    out.close();
    QProcess tool;
    tool.start(QString::fromUtf8(MTITOOL_EXE), {"build", json, QDir(folder).filePath(name + ".mti")});
    // Waits at most 30 seconds; a process that hangs or never starts fails the test.
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    // The JSON is removed only after a successful build, because a failing assert returns before
    // this line.
    QFile::remove(json);
}

std::vector<IssueEntry> NumberedEntries(const std::string& prefix, int count) {
    std::vector<IssueEntry> entries;
    for (int i = 1; i <= count; ++i) {
        char n[16];
        // The number is zero-padded to three digits, so i = 7 gives "007" and
        // NumberedEntries("Walkthrough", 2) yields "Walkthrough 001" and "Walkthrough 002", each
        // with text "Text of Walkthrough 00n" and system "Playstation".
        std::snprintf(n, sizeof n, "%03d", i);
        entries.push_back({prefix + " " + n, "Text of " + prefix + " " + n, "Playstation"});
    }
    return entries;
}

IssueFolder::IssueFolder(const std::vector<IssueEntry>& news, const std::vector<IssueEntry>& walks,
                         const std::vector<IssueEntry>& kons) {
    // A constructor cannot use ASSERT_*, so an invalid directory is only reported and construction
    // goes on.
    EXPECT_TRUE(dir_.isValid());
    BuildTable(dir_.path(), "News", news);
    BuildTable(dir_.path(), "walks", walks);
    BuildTable(dir_.path(), "kons", kons, true);
    // The old directory is saved before switching so that the destructor can restore it.
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
}

IssueFolder::~IssueFolder() { QDir::setCurrent(previous_); }

bool ScriptedDialogs::AskSaveFileName(QWidget*, const QString& fileName, const QString& f, const QString& ext,
                                      QString* chosen) {
    // Every proposed name is appended, while the filter and extension keep only the last call's
    // values.
    proposedNames << fileName;
    filter = f;
    defaultExtension = ext;
    // On cancel, *chosen is left untouched.
    if (!saveConfirms) return false;
    *chosen = QDir(saveFolder).filePath(saveAnswer.isEmpty() ? fileName : saveAnswer);
    return true;
}

bool ScriptedDialogs::AskPrinter(QWidget*, QPrinter& printer) {
    // Counted even when the dialog cancels.
    ++printAsked;
    if (!printConfirms) return false;
    // Printing goes to a PDF file at pdfPath, so no real printer is involved.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfPath);
    return true;
}

void ScriptedDialogs::Message(QWidget*, const QString& text, const QString& title, QMessageBox::Icon icon) {
    // Only recorded, never shown, so a test cannot block on a message box.
    messages.push_back({text, title, icon});
}

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    // A missing or unreadable file gives an empty array, which looks the same as an empty file.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace apptest
