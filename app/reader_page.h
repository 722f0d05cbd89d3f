// One reader page of the main window: the title list with its incremental
// search box and reset button on the left, the entry view on the right with
// the save, print, send and credits buttons above it, the hidden view that
// composes saved and printed entries, and the copy menu. Collection 1 is
// the PC cheats page, 2 the PC walkthroughs, 3 the console cheats.
#pragma once

#include <QObject>
#include <QString>

class QLineEdit;
class QMenu;
class QAction;
class QTextEdit;
class QWidget;

namespace db {
class TDataSet;
class TDataSource;
}  // namespace db
namespace ui {
class DBGrid;
class DBRichEdit;
}  // namespace ui

namespace app {

class TForm1;
class TForm4;
class TPDJButton;

class ReaderPage : public QObject {
    Q_OBJECT

public:
    // Lays out the page's controls on sheet; the data comes with Bind().
    ReaderPage(TForm1* form, QWidget* sheet, int collection);

    // Binds the list and the entry view to the collection's data source.
    void Bind(db::TDataSource* source);
    // Lets go of the data source (before the tables close).
    void Unbind();

    int collection() const { return collection_; }
    QWidget* sheet() const { return sheet_; }
    ui::DBGrid* grid() const { return grid_; }              // DBGrid1, DBGrid2, DBGrid3
    ui::DBRichEdit* entryView() const { return entryView_; }  // DBRichEdit1, DBRichEdit2, DBRichEdit5
    QTextEdit* hiddenView() const { return hiddenView_; }     // DBRichEdit4, DBRichEdit3, DBRichEdit6
    QLineEdit* searchBox() const { return searchBox_; }       // Edit1, Edit2, Edit4
    TPDJButton* resetButton() const { return resetButton_; }  // PDJButton1, PDJButton54, PDJButton57
    TPDJButton* saveButton() const { return saveButton_; }
    TPDJButton* printButton() const { return printButton_; }
    TPDJButton* sendButton() const { return sendButton_; }
    TPDJButton* creditsButton() const { return creditsButton_; }
    QMenu* copyMenu() const { return copyMenu_; }
    QAction* copyAction() const { return copyAction_; }
    QAction* selectAllAction() const { return selectAllAction_; }

    // The text of status panel 2 for the current entry.
    QString SystemText() const;

    // Event handlers.
    void SearchChange();      // Edit1Change, Edit2Change, Edit4Change
    void ResetClick();        // PDJButton1Click, PDJButton54Click, PDJButton57Click
    void GridCellClick();     // DBGrid1CellClick ...
    void GridKeyDown();       // DBGrid1KeyDown ...
    void GridKeyUp();         // DBGrid1KeyUp ...
    void SaveClick();         // PDJButton2Click, Button10Click, PDJButton58Click
    void PrintClick();        // PDJButton3Click, Button11Click, PDJButton59Click
    void SendClick();         // PDJButton16Click, PDJButton52Click, PDJButton60Click
    void CopyClick();         // "copy"
    void SelectAllClick();    // "Select all"

private:
    db::TDataSet& table() const;
    void StatusUpdate(bool withSystem);
    // Runs a handler; what it throws goes to the application's error box.
    void Guarded(void (ReaderPage::*handler)());

    TForm1* form_;
    QWidget* sheet_;
    int collection_;
    ui::DBGrid* grid_ = nullptr;
    ui::DBRichEdit* entryView_ = nullptr;
    QTextEdit* hiddenView_ = nullptr;
    QLineEdit* searchBox_ = nullptr;
    TPDJButton* resetButton_ = nullptr;
    TPDJButton* saveButton_ = nullptr;
    TPDJButton* printButton_ = nullptr;
    TPDJButton* sendButton_ = nullptr;
    TPDJButton* creditsButton_ = nullptr;
    QMenu* copyMenu_ = nullptr;
    QAction* copyAction_ = nullptr;
    QAction* selectAllAction_ = nullptr;
};

// Fills the start window's count labels with the entry counts of the three
// collections (the walkthrough and console tables are opened when closed).
void FillEntryCounts(TForm1& form, TForm4& start);

}  // namespace app
