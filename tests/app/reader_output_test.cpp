// Saving, printing and copying an entry from a reader page: what lands in
// the saved file, what the printed page says, what reaches the clipboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <memory>

#include "app/entry_output.h"
#include "app/pdjbutton.h"
#include "app/reader_page.h"
#include "app/tform1.h"
#include "db/dataset.h"
#include "flattable/minitable.h"
#include "issue_support.h"
#include "support.h"
#include "ui/dbrichedit.h"
#include "ui/rtf.h"

namespace {

using apptest::IssueEntry;
using apptest::IssueFolder;
using apptest::NumberedEntries;

// The lines are separated by CR LF, and the view shows that as one newline.
const char* const kQuakeText = "Open the console with ~\r\nand type: god";
// A small RTF entry, used to check that the text the view shows, not the markup, is what gets
// saved.
const char* const kRtfText =
    "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\b Doom 3\\b0\\par Caf\\'e9 codes\\par}";

// 150 numbered lines and a last line without a line break, enough to need more than one printed
// page.
std::string LongText() {
    std::string text;
    for (int i = 1; i <= 150; ++i) text += "Step " + std::to_string(i) + " of the long walk\r\n";
    return text + "Last step";
}

class ReaderOutput : public ::testing::Test {
protected:
    // The issue folder is made before the window because the window's constructor opens the
    // collections; the IssueTables test shows it throws when a table file is missing. The dialogs
    // are scripted: saving goes to out_ and printing to print.pdf inside it. w_ keeps a pointer to
    // dialogs_ and is declared later, so it is destroyed first.
    void SetUp() override {
        folder_ = std::make_unique<IssueFolder>(
            std::vector<IssueEntry>{{"Quake", kQuakeText, ""},
                                    {"Doom 3", kRtfText, ""},
                                    {"Empty One", "", ""},
                                    {"Long One", LongText(), ""}},
            NumberedEntries("Walk", 2), NumberedEntries("Console", 2));
        reg_ = apptest::RegistryWith({});
        w_ = std::make_unique<app::TForm1>(*reg_);
        dialogs_.saveFolder = out_.path();
        dialogs_.pdfPath = out_.filePath("print.pdf");
        w_->setDialogs(&dialogs_);
        w_->show();
        // Page 1 shows the first collection, the one holding these entries.
        page_ = w_->readerPage(1);
    }
    void Find(const char* title) {
        page_->searchBox()->setText(QString::fromLatin1(title));
        // Setting the text runs the page's incremental search, and the assertion checks that the
        // table's current record has that title.
        ASSERT_EQ(w_->Table1().FieldByName("Titel").AsString(), title);
    }

    QTemporaryDir out_;
    apptest::ScriptedDialogs dialogs_;
    std::unique_ptr<IssueFolder> folder_;
    std::unique_ptr<platform::MemoryRegistry> reg_;
    std::unique_ptr<app::TForm1> w_;
    app::ReaderPage* page_ = nullptr;
};

TEST_F(ReaderOutput, SavingQuakeWritesQuakeTxtInRtfWithTheEntryAndTheFooterOnce) {
    Find("Quake");
    // Saved twice into the same file; the second round checks that the footer is not added again.
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(page_->saveButton(), Qt::LeftButton);
        // Each click asks the dialog once, with the entry title as the proposed name.
        ASSERT_EQ(dialogs_.proposedNames.size(), round + 1);
        EXPECT_EQ(dialogs_.proposedNames.back(), "Quake");
        EXPECT_EQ(dialogs_.filter, "Textfiles (txt)|*.txt");
        EXPECT_EQ(dialogs_.defaultExtension, "txt");
        const QByteArray rtf = apptest::FileBytes(out_.filePath("Quake.txt"));
        ASSERT_TRUE(rtf.startsWith("{\\rtf1")) << rtf.left(40).toStdString();
        // The paragraphs, in order, read back from the file.
        QTextEdit back;
        // The RTF is turned back into plain text and passed through a text edit, so its lines can
        // be compared.
        back.setPlainText(ui::RtfReader::PlainText(rtf.toStdString()));
        const QStringList lines = back.toPlainText().split('\n');
        const QStringList want = {"Open the console with ~",  "and type: god",          " ",
                                  "___________________________", " ", "Taken from Tipstrove",
                                  "http://www.tipstrove.example", "___________________________"};
        EXPECT_EQ(lines.mid(0, want.size()), want);
        // Counted in the raw file, so a second copy of the footer anywhere in the markup would be
        // caught.
        EXPECT_EQ(rtf.count("Taken from Tipstrove"), 1);
        EXPECT_FALSE(page_->hiddenView()->document()->isModified());
    }
    // The visible view keeps the entry alone.
    EXPECT_EQ(page_->entryView()->toPlainText(), "Open the console with ~\nand type: god");
}

TEST_F(ReaderOutput, AnRtfEntryIsSavedAsTheTextTheViewShows) {
    Find("Doom 3");
    // saveAnswer replaces the proposed name.
    dialogs_.saveAnswer = "doom.rtf";  // a name with an extension keeps it
    QTest::mouseClick(page_->saveButton(), Qt::LeftButton);
    const QByteArray rtf = apptest::FileBytes(out_.filePath("doom.rtf"));
    const QString text = ui::RtfReader::PlainText(rtf.toStdString());
    EXPECT_TRUE(text.startsWith(QString::fromUtf8("Doom 3\nCaf\xc3\xa9 codes\n \n"))) << text.toStdString();
}

TEST_F(ReaderOutput, CancellingTheSaveDialogWritesNothing) {
    Find("Quake");
    dialogs_.saveConfirms = false;
    // The hidden view gets a known text. If it still holds that text afterwards, the cancelled
    // dialog stopped the save before the hidden view was filled.
    page_->hiddenView()->setPlainText("earlier");
    QTest::mouseClick(page_->saveButton(), Qt::LeftButton);
    EXPECT_EQ(dialogs_.proposedNames, QStringList({"Quake"}));
    EXPECT_FALSE(QFile::exists(out_.filePath("Quake.txt")));
    EXPECT_EQ(page_->hiddenView()->toPlainText(), "earlier");
}

TEST_F(ReaderOutput, AFileThatCannotBeWrittenReachesTheErrorBox) {
    Find("Quake");
    // The folder does not exist, so creating the file fails.
    dialogs_.saveFolder = out_.filePath("no/such/folder");
    QString shown;
    // The callback takes the message box's text and accepts the box, so the click returns instead
    // of waiting on the dialog.
    apptest::WhenModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown = box->text();
            box->accept();
        }
    });
    QTest::mouseClick(page_->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(shown.startsWith("Cannot create file")) << shown.toStdString();
    EXPECT_EQ(page_->entryView()->toPlainText(), "Open the console with ~\nand type: god");
}

// Runs the external text extractor on the PDF, keeping the layout and writing the text to standard
// output. Returns an empty string if the extractor does not finish within 20 seconds.
QString PdfText(const QString& pdf) {
    QProcess p;
    p.start("pdftotext", {"-layout", pdf, "-"});
    if (!p.waitForFinished(20000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST_F(ReaderOutput, PrintingAnEmptyEntryPrintsTheSixFooterLines) {
    Find("Empty One");
    QTest::mouseClick(page_->printButton(), Qt::LeftButton);
    EXPECT_EQ(dialogs_.printAsked, 1);
    ASSERT_TRUE(QFile::exists(dialogs_.pdfPath));
    QStringList lines;
    for (const QString& l : PdfText(dialogs_.pdfPath).split('\n')) {
        // Lines are trimmed and empty ones dropped, so the two footer lines holding a single space
        // vanish and only the four visible lines remain.
        if (!l.trimmed().isEmpty()) lines << l.trimmed();
    }
    EXPECT_EQ(lines, QStringList({"___________________________", "Taken from Tipstrove",
                                  "http://www.tipstrove.example", "___________________________"}));
    // Because the entry text is empty, the hidden view holds the footer alone, joined with
    // newlines.
    EXPECT_EQ(page_->hiddenView()->toPlainText(), app::SaveFooterLines().join('\n'));
}

TEST_F(ReaderOutput, PrintingAnEntryPrintsItsTextAndCancellingPrintsNothing) {
    Find("Quake");
    dialogs_.printConfirms = false;
    QTest::mouseClick(page_->printButton(), Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(dialogs_.pdfPath));
    dialogs_.printConfirms = true;
    QTest::mouseClick(page_->printButton(), Qt::LeftButton);
    const QString text = PdfText(dialogs_.pdfPath);
    EXPECT_TRUE(text.contains("Open the console with ~")) << text.toStdString();
    EXPECT_TRUE(text.contains("and type: god"));
    // The footer is printed once per job, not once per click.
    EXPECT_EQ(text.count("Taken from Tipstrove"), 1);
}

TEST_F(ReaderOutput, ALongEntryIsPrintedOnAsManyPagesAsItNeedsInOneJob) {
    Find("Long One");
    QTest::mouseClick(page_->printButton(), Qt::LeftButton);
    QProcess info;
    // The info tool reports the file's page count on a line such as Pages: 3.
    info.start("pdfinfo", {dialogs_.pdfPath});
    ASSERT_TRUE(info.waitForFinished(20000));
    const QString meta = QString::fromUtf8(info.readAllStandardOutput());
    const QRegularExpressionMatch pages = QRegularExpression("Pages:\\s+(\\d+)").match(meta);
    ASSERT_TRUE(pages.hasMatch()) << meta.toStdString();
    // At least two pages, and the first line, the last line and a single footer all sit in the
    // same file, so it was one job.
    EXPECT_GE(pages.captured(1).toInt(), 2);
    const QString text = PdfText(dialogs_.pdfPath);
    EXPECT_TRUE(text.contains("Step 1 of the long walk"));
    EXPECT_TRUE(text.contains("Step 150 of the long walk"));
    EXPECT_TRUE(text.contains("Last step"));
    EXPECT_EQ(text.count("Taken from Tipstrove"), 1);
}

TEST_F(ReaderOutput, SelectAllThenCopyPutsTheWholeEntryWithoutFooterOnTheClipboard) {
    Find("Quake");
    // Saving first fills the hidden view with the entry and the footer, so the copy below shows
    // that copying reads the visible view.
    QTest::mouseClick(page_->saveButton(), Qt::LeftButton);  // the footer goes to the hidden view only
    ASSERT_EQ(page_->copyMenu()->actions().size(), 2);
    EXPECT_EQ(page_->copyAction()->text(), "copy");
    EXPECT_EQ(page_->selectAllAction()->text(), "Select all");
    QApplication::clipboard()->clear();
    page_->selectAllAction()->trigger();
    page_->copyAction()->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "Open the console with ~\nand type: god");
}

TEST(EntryOutput, SaveDialogsDefaultExtension) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"/x/Quake", "/x/Quake.txt"}, {"/x/Quake.txt", "/x/Quake.txt"}, {"/x.d/Quake", "/x.d/Quake.txt"},
                 {"/x/Quake 1.06", "/x/Quake 1.06"}};
    for (const auto& c : cases) EXPECT_EQ(app::WithDefaultExtension(c.in, "txt"), c.out) << c.in;
}

}  // namespace
