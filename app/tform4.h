// The start window: the issue artwork, the entry counts of the three
// collections, and four buttons: enter the reader, About, the web page of
// the newest database product and the direct update. Being the first
// window created, it is the application's main window: closing it ends
// the program.
#pragma once

#include <QWidget>
#include <functional>

#include "app/progressbar.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;

namespace platform {
class Registry;
class Shell;
}  // namespace platform

namespace app {

class TForm1;
class TPDJButton;

class TForm4 : public QWidget {
    Q_OBJECT

public:
    // Probes the installed bases in registry while it is created.
    explicit TForm4(const platform::Registry& registry, QWidget* parent = nullptr);
    ~TForm4() override;

    // The reader that "-[ Enter Tipstrove ]-" shows modally.
    void setMainWindow(TForm1* mainWindow) { mainWindow_ = mainWindow; }
    TForm1* mainWindow() const { return mainWindow_; }
    // Where web pages go (the desktop's shell unless set).
    void setShell(platform::Shell* shell) { shell_ = shell; }
    platform::Shell* shell() const;
    // What "-[ Direct Update ]-   " does instead of the direct update (tests).
    void setDirectUpdateHandler(std::function<void()> handler) { directUpdate_ = std::move(handler); }

    // Controls offered to other parts of the program.
    QGroupBox* groupBox1() const { return groupBox1_; }
    QWidget* panel1() const { return panel1_; }
    QLabel* image1() const { return image1_; }
    QWidget* panel2() const { return panel2_; }
    QWidget* panel3() const { return panel3_; }
    TPDJButton* speedButton1() const { return speedButton1_; }
    TPDJButton* pdjButton1() const { return pdjButton1_; }
    TPDJButton* pdjButton2() const { return pdjButton2_; }
    TPDJButton* speedbutton2() const { return speedbutton2_; }
    TProgressBar* progressBar1() const { return progressBar1_; }
    QPlainTextEdit* memo1() const { return memo1_; }
    // Entry counts: PC cheats, walkthroughs, console cheats.
    QLabel* label5() const { return label5_; }
    QLabel* label6() const { return label6_; }
    QLabel* label7() const { return label7_; }

    // Event handlers.
    void FormCreate();
    void SpeedButton1Click();  // "-[ Enter Tipstrove ]-"
    void PDJButton1Click();    // "       -[ About ]-         "
    void PDJButton2Click();    // "       -[ New version of Tipstrove-DataBase 2009 ]-             "
    void SpeedButton2Click();  // "-[ Direct Update ]-   "

    static QStringList NotInstalledLines();

signals:
    // Every time the window is shown; the entry counts are filled from here.
    void shown();
    // The start window has closed: the program ends.
    void programEnds();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();

    const platform::Registry& registry_;
    TForm1* mainWindow_ = nullptr;
    platform::Shell* shell_ = nullptr;
    std::function<void()> directUpdate_;
    bool placed_ = false;

    QGroupBox* groupBox1_ = nullptr;
    QWidget* panel1_ = nullptr;
    QLabel* image1_ = nullptr;
    TPDJButton* speedButton1_ = nullptr;
    TPDJButton* pdjButton1_ = nullptr;
    QWidget* panel3_ = nullptr;
    TPDJButton* speedbutton2_ = nullptr;
    TProgressBar* progressBar1_ = nullptr;
    QWidget* panel2_ = nullptr;
    QLabel* label5_ = nullptr;
    QLabel* label6_ = nullptr;
    QLabel* label7_ = nullptr;
    QPlainTextEdit* memo1_ = nullptr;
    TPDJButton* pdjButton2_ = nullptr;
};

}  // namespace app
