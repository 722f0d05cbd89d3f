// Issue folders for the window tests: small flat tables built with mtitool
// from JSON written by the test, in a fresh folder that becomes the current
// directory while the folder object lives (the main window opens its issue
// tables relative to it).
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "app/reader_dialogs.h"

namespace apptest {

struct IssueEntry {
    std::string title;   // UTF-8; stored as Windows-1252
    std::string text;    // UTF-8; empty: no value
    std::string system;  // console tables only
};

// Builds folder/<name>.mti from the entries; console tables get the "System"
// field. Titles are indexed in order and without regard to case, as in an
// issue. Fails the current test when mtitool fails.
void BuildTable(const QString& folder, const QString& name, const std::vector<IssueEntry>& entries,
                bool console = false);

// Entries titled "<prefix> 001", "<prefix> 002", ...
std::vector<IssueEntry> NumberedEntries(const std::string& prefix, int count);

class IssueFolder {
public:
    // The three issue tables "News.mti", "walks.mti" and "kons.mti".
    IssueFolder(const std::vector<IssueEntry>& news, const std::vector<IssueEntry>& walks,
                const std::vector<IssueEntry>& kons);
    ~IssueFolder();
    IssueFolder(const IssueFolder&) = delete;
    IssueFolder& operator=(const IssueFolder&) = delete;

    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Dialogs that answer for the user and remember what they were asked.
class ScriptedDialogs : public app::ReaderDialogs {
public:
    // Save dialog: confirms saveAnswer (the proposed name when empty) in
    // saveFolder, or cancels when saveConfirms is false.
    bool saveConfirms = true;
    QString saveFolder;
    QString saveAnswer;
    QStringList proposedNames;
    QString filter;
    QString defaultExtension;
    // Print dialog: prints to a PDF file, or cancels.
    bool printConfirms = true;
    QString pdfPath;
    int printAsked = 0;
    struct Message {
        QString text;
        QString title;
        QMessageBox::Icon icon;
    };
    std::vector<Message> messages;

    bool AskSaveFileName(QWidget* parent, const QString& fileName, const QString& filter,
                         const QString& defaultExtension, QString* chosen) override;
    bool AskPrinter(QWidget* parent, QPrinter& printer) override;
    void Message(QWidget* parent, const QString& text, const QString& title, QMessageBox::Icon icon) override;
};

// The bytes of a file ("" when it cannot be read).
QByteArray FileBytes(const QString& path);

}  // namespace apptest
