// "-[ Update ]-" on the main window's update page, offscreen: the sample
// bases updated, the ticks and " Succsessful " shown, the work-process line
// and the progress bar where the run left them, and the error box when a
// table operation fails.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>

#include "app/pdjbutton.h"
#include "app/tform1.h"
#include "app/tform4.h"
#include "app/update_page.h"
#include "flattable/minitable.h"
#include "platform/shell.h"
#include "tests/update/update_support.h"

namespace {

using update::BaseVersion;
using namespace updtest;

// A free-function twin of the fixture's Visible, for tests whose TForm1 is not the fixture's form.
// isHidden is false unless the label was hidden explicitly, so it works on a form that was never
// shown.
bool Visible2(const app::TForm1& f, const char* name) { return !f.rowLabel(name)->isHidden(); }

class UpdatePageTest : public ::testing::Test {
protected:
    // Builds the same issue tables and three flat bases as the CLI fixture, registers them, then
    // makes the issue folder the working directory for the whole test.
    void SetUp() override {
        issue = dir / "issue/";
        std::filesystem::create_directories(issue);
        BuildSample("issue/News.json", issue + "News.mti");
        BuildSample("issue/walks.json", issue + "walks.mti");
        BuildSample("issue/kons.json", issue + "kons.mti");
        for (const char* v : {"2001", "2002v1", "2002v2"}) std::filesystem::create_directories(dir / v);
        BuildSample("bases/2001/cheat.json", dir / "2001/cheat.mti");
        BuildSample("bases/2001/new.json", dir / "2001/new.mti");
        for (const char* v : {"2002v1", "2002v2"}) {
            for (const char* t : {"cheat", "walk", "konsole"})
                BuildSample(std::string("bases/") + v + "/" + t + ".json", dir / (std::string(v) + "/" + t + ".mti"));
        }
        Install(registry, BaseVersion::V2001, dir / "2001/");
        Install(registry, BaseVersion::V2002, dir / "2002v1/");
        Install(registry, BaseVersion::V20022, dir / "2002v2/");
        in = std::make_unique<InDirectory>(issue);
    }
    // The form is destroyed first, while the working directory is still the issue folder. The
    // saved directory is restored after that.
    void TearDown() override {
        form.reset();
        in.reset();
    }
    // Each call builds a fresh TForm1 on the fixture registry and replaces any earlier form. It
    // points the update page's program folder at the issue folder.
    app::TForm1& Form() {
        form = std::make_unique<app::TForm1>(registry);
        form->updatePage().setProgramFolder(issue);
        return *form;
    }
    // Needs Form() first, because form is null until then.
    bool Visible(const char* name) { return !form->rowLabel(name)->isHidden(); }

    ScratchDir dir;
    std::string issue;
    platform::MemoryRegistry registry;
    std::unique_ptr<InDirectory> in;
    std::unique_ptr<app::TForm1> form;
};

TEST_F(UpdatePageTest, UpdateButtonUpdatesTheFlatBasesAndShowsTheirTicks) {
    app::TForm1& f = Form();
    // label28 is the success label. It is hidden until a run succeeds.
    EXPECT_TRUE(f.label28()->isHidden());
    const int before = static_cast<int>(ReadTable(dir / "2002v2/cheat.mti").size());

    // The click runs the whole update before it returns, so the checks below see the finished
    // state.
    QTest::mouseClick(f.pdjButton15(), Qt::LeftButton);

    // Image9 to Image11 are the ticks for the three installed bases. The ticks of the versions
    // with no base stay hidden.
    for (const char* tick : {"Image9", "Image10", "Image11"}) EXPECT_TRUE(Visible(tick)) << tick;
    for (const char* tick : {"Image13", "Image14", "Image15", "Image16", "Image18", "Image19", "Image20"})
        EXPECT_FALSE(Visible(tick)) << tick;
    EXPECT_FALSE(f.label28()->isHidden());
    EXPECT_EQ(f.label28()->text(), " Succsessful ");
    // edit3 is left showing the folder of the last base processed.
    EXPECT_EQ(f.edit3()->text().toStdString(), dir / "2002v2/");
    // The last pass was 2002 v2.0's console cheats: Max N - 1, ending there.
    const int kons = f.tabelle5().RecordCount();
    // With N console records, the range ends at N - 1 and so does the position.
    EXPECT_EQ(f.progressBar1()->maximum(), kons - 1);
    EXPECT_EQ(f.progressBar1()->value(), kons - 1);
    // No busy cursor is left behind.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_GT(static_cast<int>(ReadTable(dir / "2002v2/cheat.mti").size()), before);
    // The browse tables are open again, the walkthroughs and console cheats
    // under their full names in the program folder; the base tables closed.
    EXPECT_TRUE(f.Table1().Active());
    EXPECT_TRUE(f.tabelle4().Active());
    EXPECT_EQ(f.tabelle5().TableName(), issue + "kons.mti");
    // The walkthrough browse table is back on its first record.
    EXPECT_EQ(f.tabelle4().RecNo(), 1);
    EXPECT_FALSE(f.updatePage().tabelle1().Active());
    EXPECT_FALSE(f.updatePage().tabelle7().Active());
}

TEST_F(UpdatePageTest, APassOverOneRecordLeavesAStillFullBar) {
    // The issue's console cheats hold one entry: the last pass (2002 v2.0's
    // console cheats) sets the range 0 to 0 and the position 0.
    const QJsonObject schema = Schema("issue/kons.json");
    // Keeps only the first sample record, so the last pass gives Max = 0.
    BuildTable(schema, QJsonArray{schema.value("records").toArray().first()}, issue + "kons.mti");
    app::TForm1& f = Form();
    // Shown so that grab() renders the bar.
    f.show();
    QTest::mouseClick(f.pdjButton15(), Qt::LeftButton);
    ASSERT_TRUE(Visible("Image11"));

    app::TProgressBar* bar = f.progressBar1();
    // The TProgressBar values keep the 0 to 0 range. The Qt range underneath is checked
    // separately.
    EXPECT_EQ(bar->Min(), 0);
    EXPECT_EQ(bar->Max(), 0);
    EXPECT_EQ(bar->Position(), 0);
    // No busy animation (Qt's 0 to 0), but a full bar.
    EXPECT_LT(bar->minimum(), bar->maximum());
    EXPECT_EQ(bar->value(), bar->maximum());
    const QImage full = bar->grab().toImage();
    // Position 10 of 0 to 10 must look exactly like the full 0 to 0 bar, while position 0 must
    // not.
    bar->SetRange(0, 10);
    bar->SetPosition(10);
    EXPECT_EQ(bar->grab().toImage(), full);
    bar->SetPosition(0);
    EXPECT_NE(bar->grab().toImage(), full);

    // Below the end of such a range the bar is empty; positions stay inside the range.
    const QImage empty = bar->grab().toImage();
    // A position below the range is pulled into it: 3 under 5 to 5 becomes 5, and this one-value
    // range draws full.
    bar->SetRange(5, 5);
    bar->SetPosition(3);
    EXPECT_EQ(bar->Position(), 5);
    EXPECT_EQ(bar->grab().toImage(), full);
    // A maximum below the minimum also draws full.
    bar->SetRange(5, 4);
    EXPECT_EQ(bar->grab().toImage(), full);
    // Moving the one-value range up drags the position along, to 6.
    bar->SetRange(6, 6);
    EXPECT_EQ(bar->Position(), 6);
    // Back on 0 to 100 at 0, the image matches the earlier empty one, so nothing stays from the
    // degenerate ranges.
    bar->SetRange(0, 100);
    bar->SetPosition(0);
    EXPECT_EQ(bar->grab().toImage(), empty);
}

TEST_F(UpdatePageTest, FailingRunShowsTheErrorAndLeavesTheWindowUsable) {
    // 2002 v1.0's "walk.mti" lacks "wieoft": its first new walkthrough fails.
    QJsonObject schema = Schema("bases/2002v1/walk.json");
    QJsonArray fields;
    for (const auto& fld : schema.value("fields").toArray()) {
        if (fld.toObject().value("name").toString() != "wieoft") fields.append(fld);
    }
    schema["fields"] = fields;
    BuildTable(schema, {}, dir / "2002v1/walk.mti");
    app::TForm1& f = Form();

    QString shown;
    // With delay 0, the callback runs once, on the first event-loop pass, which the modal message
    // box's loop provides. It records the text and accepts the box, so the handler below can
    // return.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    // Calls the click handler directly rather than simulating a mouse press.
    f.PDJButton15Click();

    EXPECT_EQ(shown, "Field 'wieoft' not found");
    EXPECT_TRUE(Visible("Image9"));    // 2001 v4.0 came first
    EXPECT_FALSE(Visible("Image10"));  // 2002 v1.0 failed
    EXPECT_FALSE(Visible("Image11"));  // and 2002 v2.0 was not reached
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Even after a failure, the browse tables are open again and the base tables are closed.
    EXPECT_TRUE(f.Table1().Active());
    EXPECT_TRUE(f.tabelle4().Active());
    EXPECT_TRUE(f.tabelle5().Active());
    EXPECT_FALSE(f.updatePage().tabelle1().Active());
    EXPECT_FALSE(f.updatePage().tabelle6().Active());
}

// The next message box's text, accepted as the user would.
QString* AcceptNextMessage(QString* text) {
    // Arm this just before the action that opens the box. The check runs once, at the first
    // event-loop pass, and leaves *text unchanged if no modal box is up then. *text must outlive
    // that pass.
    QTimer::singleShot(0, [text] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *text = box->text();
            box->accept();
        }
    });
    return text;
}

TEST_F(UpdatePageTest, ARunningContainerProgramClosesTheMainWindow) {
    // A 2004 container base exists in memory, and the fake desktop reports a window with this
    // title, which the page takes as the program still running.
    MemoryContainers containers;
    containers.Add(dir / "2004/");
    Install(registry, BaseVersion::V2004, dir / "2004/");
    FakeDesktop desktop;
    desktop.titles = {"Tipstrove-DataBase 2004"};
    app::TForm1& f = Form();
    // Hands the page the in-memory containers and the fake window lookup instead of the real ones.
    f.updatePage().setContainer(&containers);
    f.updatePage().setWindowOpen(desktop.WindowOpen());
    f.show();
    QString shown;
    AcceptNextMessage(&shown);
    QTest::mouseClick(f.pdjButton15(), Qt::LeftButton);

    EXPECT_EQ(shown, "Please CLOSE your Copy of Tipstrove-DataBase 2004\r\nthen come back and try again Update your TroveBase!");
    EXPECT_TRUE(Visible("Image9"));    // 2001 v4.0 comes before 2004
    EXPECT_FALSE(Visible("Image14"));
    EXPECT_FALSE(Visible("Image10"));  // 2002 v1.0 comes after it
    // After the message is accepted, the main window is hidden.
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The 2004 cheat table got no records.
    EXPECT_TRUE(containers.Read(dir / "2004/", "cheat").empty());
}

TEST_F(UpdatePageTest, DirectUpdateFromTheStartWindowEndsWithTheUninstaller) {
    // Records which programs were started and expects each start without arguments. Open always
    // reports success.
    class Shell : public platform::Shell {
    public:
        bool Open(const std::string&) override { return true; }
        bool StartProgram(const std::string& path, const std::vector<std::string>& args) override {
            started.push_back(path);
            EXPECT_TRUE(args.empty());
            return true;
        }
        std::vector<std::string> started;
    } shell;
    // A registry of its own holding only 2002 v1.0, separate from the fixture's three bases.
    platform::MemoryRegistry only;
    Install(only, BaseVersion::V2002, dir / "2002v1/");
    const size_t before = ReadTable(dir / "2002v1/cheat.mti").size();
    app::TForm4 start(only);
    app::TForm1 main(only);
    main.updatePage().setProgramFolder(issue);
    start.setMainWindow(&main);
    start.setShell(&shell);
    start.show();
    // Counts programEnds emissions; exactly one is expected.
    QSignalSpy ends(&start, &app::TForm4::programEnds);
    QString shown;
    AcceptNextMessage(&shown);
    // speedbutton2 starts the direct update from the start window.
    QTest::mouseClick(start.speedbutton2(), Qt::LeftButton);

    EXPECT_EQ(shown, "Tipstrove-DataBase successfully updated");
    EXPECT_GT(ReadTable(dir / "2002v1/cheat.mti").size(), before);
    EXPECT_EQ(ends.count(), 1);
    EXPECT_FALSE(start.isVisible());
    EXPECT_FALSE(main.isVisible());
    // The uninstaller is started by its bare file name.
    EXPECT_EQ(shell.started, std::vector<std::string>{"uninstal.exe"});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The start window's bar showed the passes; the main window got no success marks.
    EXPECT_FALSE(start.progressBar1()->isHidden());
    // The start window's bar gets the range of main's console table, N - 1.
    EXPECT_EQ(start.progressBar1()->Max(), main.tabelle5().RecordCount() - 1);
    EXPECT_EQ(main.edit3()->text().toStdString(), dir / "2002v1/");
    // Visible2 is needed because the fixture's form is null in this test.
    EXPECT_FALSE(Visible2(main, "Image10"));
    EXPECT_TRUE(main.label28()->isHidden());
}

}  // namespace
