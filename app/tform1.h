// The main window: header, a row of page buttons, a stack of seven pages of
// which one is visible, and a status bar. It owns the data components of the
// program. Created hidden at program start and shown modally from the start
// window; "-[ Exit ]-" closes it, which ends the program.
#pragma once

#include <QDialog>
#include <QMap>
#include <QVector>
#include <array>
#include <memory>
#include <string>

#include "app/progressbar.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace db {
class TDataSource;
}  // namespace db
namespace flattable {
class TMiniTable;
}  // namespace flattable
namespace platform {
class Registry;
class Shell;
}  // namespace platform
namespace update {
class ContainerObjects;
}  // namespace update

namespace app {

class AttachmentFiles;
class OutreachPages;
class ReaderDialogs;
class ReaderPage;
class TPDJButton;
class TStatusBar;
class UpdatePage;

class TForm1 : public QDialog {
    Q_OBJECT

public:
    // Builds the window, creates the data components, names the container
    // database file and probes the installed bases, in this order.
    explicit TForm1(const platform::Registry& registry, QWidget* parent = nullptr);
    ~TForm1() override;

    const platform::Registry& registry() const { return registry_; }
    // Where web pages and mail links go (the desktop's shell unless set).
    void setShell(platform::Shell* shell) { shell_ = shell; }
    platform::Shell* shell() const;

    // The container database's file name: the bare name until the update names a base's file.
    std::string VaultDatabase1FileName;

    // Pages, in the order of the stack.
    QStackedWidget* pageControl1() const { return pageControl1_; }
    QWidget* tabSheet1() const { return tabSheet1_; }  // PC cheats
    QWidget* tabSheet7() const { return tabSheet7_; }  // PC walkthroughs
    QWidget* tabSheet8() const { return tabSheet8_; }  // console cheats
    QWidget* tabSheet2() const { return tabSheet2_; }  // update
    QWidget* tabSheet3() const { return tabSheet3_; }  // info
    QWidget* tabSheet4() const { return tabSheet4_; }  // news
    QWidget* tabSheet5() const { return tabSheet5_; }  // links
    QWidget* activePage() const;
    void showPage(QWidget* page);

    TStatusBar* statusBar1() const { return statusBar1_; }

    // The reader's issue tables ("News.mti", "walks.mti", "kons.mti", opened
    // with the window, relative to the current directory) and their data sources.
    flattable::TMiniTable& Table1() const { return *issueTables_[0]; }
    flattable::TMiniTable& tabelle4() const { return *issueTables_[1]; }
    flattable::TMiniTable& tabelle5() const { return *issueTables_[2]; }
    db::TDataSource& DataSource1() const { return *issueSources_[0]; }
    db::TDataSource& DataSource5() const { return *issueSources_[1]; }
    db::TDataSource& DataSource6() const { return *issueSources_[2]; }
    // Collection 1 PC cheats, 2 PC walkthroughs, 3 console cheats.
    flattable::TMiniTable& CollectionTable(int collection) const;
    ReaderPage* readerPage(int collection) const;
    // Save, print and message dialogs of the reader (the platform's unless set).
    void setDialogs(ReaderDialogs* dialogs) { dialogs_ = dialogs; }
    ReaderDialogs* dialogs() const;
    // Attachments handed to the mail program; deleted when the window goes.
    AttachmentFiles& attachments() const { return *attachments_; }

    // The button row.
    TPDJButton* pdjButton8() const { return pageButtons_.value(0); }   // "-[ PC Cheats ]-"
    TPDJButton* pdjButton55() const { return pageButtons_.value(1); }  // "-[ PC Walk ]-"
    TPDJButton* pdjButton12() const { return pageButtons_.value(2); }  // "-[ Console ]-"
    TPDJButton* pdjButton7() const { return pageButtons_.value(3); }   // "-[ Update ]-"
    TPDJButton* pdjButton4() const { return pageButtons_.value(4); }   // "-[ Info ]-"
    TPDJButton* pdjButton6() const { return pageButtons_.value(5); }   // "-[ News ]-"
    TPDJButton* pdjButton5() const { return pageButtons_.value(6); }   // "-[ Links ]-"
    TPDJButton* pdjButton17() const { return pageButtons_.value(7); }  // "-[ Exit ]-"
    const QVector<TPDJButton*>& pageButtons() const { return pageButtons_; }

    // The update page.
    QGroupBox* downloadGroup() const { return downloadGroup_; }  // "[ Download ]"
    QGroupBox* groupBox4() const { return groupBox4_; }          // "[ Database installed ] "
    QGroupBox* workProcessGroup() const { return workProcessGroup_; }
    QGroupBox* updateGroup() const { return updateGroup_; }
    QLineEdit* edit3() const { return edit3_; }
    TProgressBar* progressBar1() const { return progressBar1_; }
    QLabel* label28() const { return label28_; }  // " Succsessful "
    TPDJButton* pdjButton15() const { return pdjButton15_; }  // "-[ Update ]-" of the update group
    // The rows of "[ Database installed ] " by component name ("Label26", "Image9", ...).
    QLabel* rowLabel(const QString& name) const { return rowControls_.value(name); }

    // Opens the Credits window modally; it exists only while shown.
    void ShowCredits();

    // The info, news and links pages and the update page's download buttons.
    OutreachPages& outreach() const { return *outreach_; }

    // The update run's side of the update page, with the base tables it writes.
    UpdatePage& updatePage() const { return *updatePage_; }
    // The container database VaultDatabase1 with CTable, wTable, kTable and update.
    update::ContainerObjects* containerObjects() const { return containerObjects_.get(); }
    // The issue's name, the caption of the header label Label16 (Windows-1252).
    std::string issueName() const;
    QLabel* label16() const { return label16_; }

    // Event handlers.
    void FormCreate();
    void PDJButton15Click();  // "-[ Update ]-": the update run; its errors go to the error box
    void PDJButton17Click();  // "-[ Exit ]-"

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildHeader();
    void buildButtonRow();
    void buildPages();
    void buildUpdatePage();
    // Creates the reader's issue tables, the update's base tables and the
    // container database with its tables (they open here).
    void CreateDataComponents();
    void onFocusChanged(QWidget* old, QWidget* now);
    QWidget* pageOf(QWidget* widget) const;

    const platform::Registry& registry_;
    platform::Shell* shell_ = nullptr;
    ReaderDialogs* dialogs_ = nullptr;
    // Tables before their sources: the sources go first.
    std::array<std::unique_ptr<flattable::TMiniTable>, 3> issueTables_;
    std::array<std::unique_ptr<db::TDataSource>, 3> issueSources_;
    std::array<ReaderPage*, 3> readerPages_{};
    std::unique_ptr<AttachmentFiles> attachments_;
    std::unique_ptr<UpdatePage> updatePage_;
    std::unique_ptr<update::ContainerObjects> containerObjects_;
    std::unique_ptr<OutreachPages> outreach_;
    bool placed_ = false;

    QStackedWidget* pageControl1_ = nullptr;
    QWidget* tabSheet1_ = nullptr;
    QWidget* tabSheet7_ = nullptr;
    QWidget* tabSheet8_ = nullptr;
    QWidget* tabSheet2_ = nullptr;
    QWidget* tabSheet3_ = nullptr;
    QWidget* tabSheet4_ = nullptr;
    QWidget* tabSheet5_ = nullptr;
    TStatusBar* statusBar1_ = nullptr;
    QVector<TPDJButton*> pageButtons_;

    QGroupBox* downloadGroup_ = nullptr;
    QGroupBox* groupBox4_ = nullptr;
    QGroupBox* workProcessGroup_ = nullptr;
    QGroupBox* updateGroup_ = nullptr;
    QLineEdit* edit3_ = nullptr;
    TProgressBar* progressBar1_ = nullptr;
    QLabel* label28_ = nullptr;
    QLabel* label16_ = nullptr;
    TPDJButton* pdjButton15_ = nullptr;
    QMap<QString, QLabel*> rowControls_;
};

}  // namespace app
