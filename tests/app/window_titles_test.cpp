// Window titles as the window manager reads them. The program's windows run
// on a private X server (Xvfb) through Qt's X11 platform, with the
// application set up as the program sets it up; each window's _NET_WM_NAME
// and WM_NAME are read back from the server through platform's X11 desktop
// and must be exactly the window's caption.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/errors.h"
#include "app/pdjbutton.h"
#include "app/program.h"
#include "app/reader_dialogs.h"
#include "app/reader_page.h"
#include "app/tform1.h"
#include "app/tform4.h"
#include "platform/desktop.h"
#include "support.h"
#include "tests/support/xvfb.h"

namespace {

std::string gDisplay;  // the private X server; empty when Xvfb is missing

class WindowTitles : public ::testing::Test {
protected:
    void SetUp() override {
        if (gDisplay.empty()) GTEST_SKIP() << "Xvfb is not available";
        desktop_ = platform::NewX11Desktop(gDisplay.c_str());
        program_ = std::make_unique<app::Program>(apptest::RegistryWith({"Base2004"}), &shell_);
    }
    void TearDown() override { program_.reset(); }

    // The titles of a shown window as the X server holds them.
    void ExpectTitle(QWidget* window, const char* caption) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        const platform::WindowNames names = desktop_->Names(window->winId());
        EXPECT_EQ(names.netWmName, std::optional<std::string>(caption)) << "_NET_WM_NAME of " << caption;
        EXPECT_EQ(names.wmName, std::optional<std::string>(caption)) << "WM_NAME of " << caption;
    }

    // Runs open, which shows a modal window, and checks that window's title.
    void ExpectModalTitle(const std::function<void()>& open, const char* caption) {
        bool seen = false;
        apptest::WhenModal([&](QWidget* modal) {
            seen = true;
            ExpectTitle(modal, caption);
            modal->close();
        });
        open();
        EXPECT_TRUE(seen) << caption;
    }

    apptest::RecordingShell shell_;
    std::unique_ptr<platform::Desktop> desktop_;
    std::unique_ptr<app::Program> program_;
};

TEST_F(WindowTitles, StartAndMainWindow) {
    app::TForm4& start = program_->startWindow();
    start.show();
    ExpectTitle(&start, " Tipstrove 12.2009");
    app::TForm1& main = program_->mainWindow();
    main.show();
    ExpectTitle(&main, " Tipstrove 12.2009");
}

TEST_F(WindowTitles, EveryOtherWindow) {
    app::TForm4& start = program_->startWindow();
    app::TForm1& main = program_->mainWindow();
    start.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&start));
    ExpectModalTitle([&] { QTest::mouseClick(start.pdjButton1(), Qt::LeftButton); }, "Tipstrove");
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    ExpectModalTitle([&] { QTest::mouseClick(main.readerPage(1)->creditsButton(), Qt::LeftButton); }, " Credits ");
    ExpectModalTitle([&] { QTest::mouseClick(main.readerPage(1)->sendButton(), Qt::LeftButton); },
                     " Send Cheat to a friend");
    // The general error box and the mail program's error box.
    ExpectModalTitle([&] { app::ShowError(&main, QStringLiteral("Field 'wieoft' not found")); },
                     "Tipstrove 12.2009");
    ExpectModalTitle(
        [&] {
            app::ReaderDialogs::Default()->Message(&main, QStringLiteral("Error while trying to send email"),
                                                   QStringLiteral("Error"), QMessageBox::Critical);
        },
        "Error");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no X server.
    std::unique_ptr<testsupport::Xvfb> xvfb;
    if (!::testing::GTEST_FLAG(list_tests)) {
        xvfb = std::make_unique<testsupport::Xvfb>();
        if (xvfb->Start("1024x768x24")) gDisplay = xvfb->name();
    }
    if (!gDisplay.empty()) {
        setenv("DISPLAY", gDisplay.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    app::SetUpApplication();
    const int rc = RUN_ALL_TESTS();
    return rc;
}
