/*
 * Keeps one running copy per key by listening on an abstract-namespace local socket, and lets a
 * later copy ask it to come forward. A second copy calls SignalRunningCopy, which sends one raise
 * line and waits for the answer line. After Listen succeeds, the listening copy reads each
 * connection line by line, emits activationRequested for every raise request and replies with the
 * answer line.
 */
#include "app/single_instance.h"

#include <pwd.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QWidget>
#include <cstdlib>

namespace app {

namespace {

const QByteArray kRaiseRequest = "raise\n";
const QByteArray kRaiseAnswer = "ok\n";

QString UserName() {
    // The password database is tried first, then USER, then the numeric uid, so a name is formed
    // even without a user entry.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return QString::fromLocal8Bit(pw->pw_name);
    if (const char* user = std::getenv("USER")) return QString::fromLocal8Bit(user);
    return QString::number(getuid());
}

}  // namespace

QString SingleInstance::KeyFor(const QString& title) {
    const char* instance = std::getenv("TIPSTROVE_INSTANCE");
    const QString who = (instance && *instance) ? QString::fromLocal8Bit(instance) : UserName();
    return title + QLatin1Char('-') + who;
}

bool SingleInstance::SignalRunningCopy(const QString& key, int timeoutMs) {
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(key);
    // Each wait may take up to timeoutMs, so the whole call can last several times that. Any
    // timeout gives false.
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kRaiseRequest);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The running copy answers once it has handled the request.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    }
    // Only the exact answer line counts as taken; any other line gives false.
    const bool answered = socket.readLine() == kRaiseAnswer;
    socket.disconnectFromServer();
    return answered;
}

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent), key_(key) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::Listen() {
    // Calling Listen again after a success does nothing. After a failure, the same server retries
    // the listen.
    if (server_ && server_->isListening()) return true;
    if (!server_) {
        server_ = new QLocalServer(this);
        // An abstract socket leaves no file behind when the program dies.
        server_->setSocketOptions(QLocalServer::AbstractNamespaceOption);
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    }
    return server_->listen(key_);
}

bool SingleInstance::isListening() const { return server_ && server_->isListening(); }

void SingleInstance::onNewConnection() {
    // All pending connections are drained, since one newConnection signal can stand for several.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<QLocalSocket> guard(socket);
        // Only complete lines are handled, and a partial line stays buffered until the next
        // readyRead. The guard is checked again after the emit because a connected slot may delete
        // the socket.
        auto handle = [this, guard]() {
            if (!guard) return;
            while (guard && guard->canReadLine()) {
                const QByteArray line = guard->readLine();
                if (line == kRaiseRequest) {
                    emit activationRequested();
                    if (guard) {
                        guard->write(kRaiseAnswer);
                        guard->flush();
                    }
                }
            }
            // Anything else, or an overlong line, is not ours.
            if (guard && guard->bytesAvailable() > 64) guard->abort();
        };
        connect(socket, &QLocalSocket::readyRead, this, handle);
        // Called once directly in case data arrived before readyRead was connected.
        handle();
    }
}

void BringWindowToFront(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) {
        // Only the minimised flag is cleared, with active added, so a maximised or full-screen
        // state is kept.
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window->showNormal();
    } else {
        window->raise();
    }
    window->activateWindow();
}

}  // namespace app
