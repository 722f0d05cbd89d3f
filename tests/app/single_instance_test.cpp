// One copy per user: a second copy of the real program asks the running one
// to come to the front and ends at once, without a window of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "app/program.h"
#include "app/single_instance.h"
#include "app/tform1.h"
#include "app/tform4.h"
#include "support.h"

namespace {

using app::SingleInstance;

// A key of its own for every test, so that tests may run side by side.
QString UniqueInstance() {
    return QStringLiteral("test-%1-%2")
        .arg(::getpid())
        .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
}

TEST(SingleInstance, KeyIsTheTitleAndTheUser) {
    qunsetenv("TIPSTROVE_INSTANCE");
    const QString key = SingleInstance::KeyFor("Tipstrove 12.2009");
    EXPECT_TRUE(key.startsWith("Tipstrove 12.2009-"));
    EXPECT_GT(key.size(), QString("Tipstrove 12.2009-").size());
    qputenv("TIPSTROVE_INSTANCE", "seat7");
    EXPECT_EQ(SingleInstance::KeyFor("Tipstrove 12.2009"), "Tipstrove 12.2009-seat7");
    qunsetenv("TIPSTROVE_INSTANCE");
}

TEST(SingleInstance, NobodyAnswersWhenNoCopyRuns) {
    EXPECT_FALSE(SingleInstance::SignalRunningCopy("Tipstrove 12.2009-" + UniqueInstance(), 200));
}

TEST(SingleInstance, TheNameIsTakenByTheFirstCopy) {
    const QString key = "Tipstrove 12.2009-" + UniqueInstance();
    SingleInstance first(key);
    ASSERT_TRUE(first.Listen());
    SingleInstance second(key);
    EXPECT_FALSE(second.Listen());
}

TEST(SingleInstance, SecondCopyOfTheProgramRaisesTheFirstAndExits) {
    const QString instance = UniqueInstance();
    qputenv("TIPSTROVE_INSTANCE", instance.toLocal8Bit());
    const QString key = SingleInstance::KeyFor("Tipstrove 12.2009");
    qunsetenv("TIPSTROVE_INSTANCE");

    // This process plays the running copy with a minimised window.
    SingleInstance first(key);
    ASSERT_TRUE(first.Listen());
    QWidget window;
    window.setWindowTitle(" Tipstrove 12.2009");
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());
    QObject::connect(&first, &SingleInstance::activationRequested, &window,
                     [&window] { app::BringWindowToFront(&window); });
    QSignalSpy requests(&first, &SingleInstance::activationRequested);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TIPSTROVE_INSTANCE", instance);
    env.insert("TIPSTROVE_REGISTRY", "/nonexistent/tipstrove-test.reg");
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&second, &QProcess::finished);
    second.start(QStringLiteral(TIPSTROVE_EXE), QStringList());
    ASSERT_TRUE(second.waitForStarted(20000)) << second.errorString().toStdString();
    // The event loop runs while waiting, so that this copy can answer.
    if (!finished.wait(30000)) {
        second.kill();
        second.waitForFinished();
        FAIL() << "the second copy did not end";
    }
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(requests.count(), 1);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

TEST(SingleInstance, RunningProgramComesToTheFront) {
    app::Program program(apptest::RegistryWith({}));
    app::TForm4& start = program.startWindow();
    start.show();
    start.showMinimized();
    ASSERT_TRUE(start.isMinimized());
    program.BringToFront();
    EXPECT_FALSE(start.isMinimized());
    EXPECT_TRUE(start.isVisible());
    EXPECT_FALSE(program.mainWindow().isVisible());  // the hidden main window stays hidden
}

}  // namespace
