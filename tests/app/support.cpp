/*
 * Helpers for the window tests: RegistryWith builds in-memory registries in which each given base
 * key holds Tabelle, Pfad, Cheat and a DWORD Zahl; WhenModal polls every 5 ms from the event loop
 * for a modal window and passes it to the callback; PixelAt grabs a widget and reads one pixel.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QTimer>

namespace apptest {

std::string FolderOf(const std::string& baseKey) { return "C:\\Tipstrove\\" + baseKey + "\\"; }

std::unique_ptr<platform::MemoryRegistry> RegistryWith(const std::vector<std::string>& baseKeys) {
    auto reg = std::make_unique<platform::MemoryRegistry>();
    for (const std::string& k : baseKeys) {
        const std::string key = "SOFTWARE\\tipstrove\\" + k;
        reg->SetString(key, "Tabelle", "cheat");
        reg->SetString(key, "Pfad", FolderOf(k));
        reg->SetString(key, "Cheat", FolderOf(k));
        reg->SetDWord(key, "Zahl", 1);
    }
    return reg;
}

void WhenModal(std::function<void(QWidget*)> f) {
    auto* timer = new QTimer;
    auto ticks = std::make_shared<int>(0);
    timer->setInterval(5);
    // The timer is stopped and deleted later, not at once, because this slot runs inside the
    // timer's own timeout.
    QObject::connect(timer, &QTimer::timeout, [timer, ticks, f] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            f(modal);
            return;
        }
        // Gives up after 2000 polls of 5 ms, roughly ten seconds; rejecting the visible dialogs
        // lets the blocked exec() return.
        if (++*ticks > 2000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal window came up";
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
            }
        }
    });
    timer->start();
}

QColor PixelAt(QWidget* widget, const QPoint& at) {
    const QImage image = widget->grab().toImage();
    return image.pixelColor(at);
}

}  // namespace apptest
