/*
 * Provides the platform ReaderDialogs: Default returns one function-local PlatformDialogs whose
 * methods run modal Qt file, print and message dialogs. QtFilter turns the bar-separated filter
 * into Qt's filter syntax for the save dialog.
 */
#include "app/reader_dialogs.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>

namespace app {

namespace {

// "Textfiles (txt)|*.txt" -> "Textfiles (txt) (*.txt)" as Qt's dialog writes filters.
QString QtFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Caption and patterns come in pairs; a trailing caption with no patterns is dropped. Example:
    // "A|*.a;*.b|B|*.c" gives "A (*.a *.b);;B (*.c)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

class PlatformDialogs final : public ReaderDialogs {
public:
    bool AskSaveFileName(QWidget* parent, const QString& fileName, const QString& filter,
                         const QString& defaultExtension, QString* chosen) override {
        QFileDialog dialog(parent);
        dialog.setObjectName(QStringLiteral("SaveDialog1"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QtFilter(filter));
        dialog.setDefaultSuffix(defaultExtension);
        // Replacing an existing file needs no confirmation.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        // The proposed name is selected after the filter and suffix are set, so the dialog opens
        // on it.
        dialog.selectFile(fileName);
        // On cancel, or an accept with no file, *chosen is left untouched.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        *chosen = dialog.selectedFiles().first();
        return true;
    }

    bool AskPrinter(QWidget* parent, QPrinter& printer) override {
        QPrintDialog dialog(&printer, parent);
        dialog.setObjectName(QStringLiteral("PrintDialog1"));
        return dialog.exec() == QDialog::Accepted;
    }

    void Message(QWidget* parent, const QString& text, const QString& title, QMessageBox::Icon icon) override {
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        box.exec();
    }
};

}  // namespace

ReaderDialogs* ReaderDialogs::Default() {
    // Created on the first call and kept until the program exits; every caller shares this one
    // object.
    static PlatformDialogs dialogs;
    return &dialogs;
}

}  // namespace app
