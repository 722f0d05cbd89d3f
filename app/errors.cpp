/*
 * Turns message bytes into screen text and shows them in a modal critical box titled with the
 * application's name. RunGuarded catches whatever a handler throws and shows it there, and reports
 * through its result whether the handler finished.
 */
#include "app/errors.h"

#include <QMessageBox>
#include <QStringDecoder>

#include "app/program.h"
#include "platform/text.h"

namespace app {

QString MessageText(const std::string& bytes) {
    // The stateless decoder sets hasError on any invalid sequence, and then the whole message is
    // read again as Windows-1252.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError()) return text;
    return QString::fromStdString(platform::Cp1252ToUtf8(bytes));
}

void ShowError(QWidget* parent, const QString& message) {
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), message, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
}

bool RunGuarded(QWidget* parent, const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        ShowError(parent, MessageText(e.what()));
    } catch (...) {
        // An exception not derived from std::exception carries no text, so a fixed message is
        // shown.
        ShowError(parent, QStringLiteral("Unknown error"));
    }
    return false;
}

}  // namespace app
