// One running copy per user and desktop. The running copy listens on a local
// socket named after the application title and the user; a second copy that
// reaches it asks it to come to the front (restored when minimised, raised
// otherwise) and then ends without showing a window of its own.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QWidget;

namespace app {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The socket name for a title: the title, then the user. The environment
    // variable TIPSTROVE_INSTANCE, when set, takes the place of the user name
    // (so that tests can run side by side).
    static QString KeyFor(const QString& title);

    // Asks the copy listening on key to come to the front. Returns true when
    // a running copy took the request.
    static bool SignalRunningCopy(const QString& key, int timeoutMs = 2000);

    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running copy. Returns false when the name is taken.
    bool Listen();
    bool isListening() const;
    const QString& key() const { return key_; }

signals:
    // Another copy asked this one to come to the front.
    void activationRequested();

private:
    void onNewConnection();

    QString key_;
    QLocalServer* server_ = nullptr;
};

// Brings a top-level window to the front: restores it when minimised,
// otherwise raises it to the top of the window order.
void BringWindowToFront(QWidget* window);

}  // namespace app
