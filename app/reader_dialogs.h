// The dialogs the reader asks the user through: the save dialog, the print
// dialog and the modal message box. The program uses the platform's; tests
// put in one that answers for the user.
#pragma once

#include <QMessageBox>
#include <QString>

class QPrinter;
class QWidget;

namespace app {

class ReaderDialogs {
public:
    virtual ~ReaderDialogs() = default;
    static ReaderDialogs* Default();

    // The save dialog: proposes fileName, shows the filter ("Textfiles (txt)|*.txt"
    // style: caption, bar, patterns). Returns false when the user cancels,
    // else the confirmed name in *chosen (the default extension is added by
    // the caller when the name has none).
    virtual bool AskSaveFileName(QWidget* parent, const QString& fileName, const QString& filter,
                                 const QString& defaultExtension, QString* chosen) = 0;
    // The print dialog with default options; the choice is stored in printer.
    // Returns false when the user cancels.
    virtual bool AskPrinter(QWidget* parent, QPrinter& printer) = 0;
    // A modal message box with one OK button.
    virtual void Message(QWidget* parent, const QString& text, const QString& title, QMessageBox::Icon icon) = 0;
};

}  // namespace app
