// Sending an entry to a friend: the send window Tsend, the send indicator,
// the attachment files and the mail routine that hands the prepared message
// to the user's mail program.
#pragma once

#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QLineEdit;
class QTextEdit;

namespace platform {
class Mailer;
}  // namespace platform

namespace app {

class ReaderDialogs;
class TPDJButton;
class TForm1;
class TStatusBar;

// The collection whose current entry the send window sends (1 PC cheats,
// 2 PC walkthroughs, 3 console cheats); set by the send buttons, never reset.
extern int SendIndicator;

// The attachment files written for the mail program. The mail program reads
// a file after the hand-over has returned, so the files are kept until the
// program ends and deleted then (when this object goes).
class AttachmentFiles {
public:
    AttachmentFiles();
    ~AttachmentFiles();
    AttachmentFiles(const AttachmentFiles&) = delete;
    AttachmentFiles& operator=(const AttachmentFiles&) = delete;

    // The folder the files go to, with a trailing separator: the program's folder unless set.
    QString folder() const { return folder_; }
    void setFolder(const QString& folder);
    // Remembers a file for deletion at the end.
    void add(const QString& path);
    const QStringList& files() const { return files_; }
    // Deletes every remembered file.
    void deleteAll();

private:
    QString folder_;
    QStringList files_;
};

// The message the mail routine prepares from a request.
struct PreparedMail {
    struct Recipient {
        int recipClass = 1;  // to
        QString name;
        QString address;     // "SMTP:" + the address
    };
    struct File {
        int reserved = 0;
        int flags = 0;
        int position = -1;   // not placed in the body
        QString pathName;
        QString fileName;    // last component of the path
    };
    std::vector<Recipient> recipients;
    std::vector<File> files;
    QString subject;
    QString noteText;
};

// Builds the message from the request's "to", "subject", "body" and
// "attachment0", "attachment1", ... (read in order until one has no value).
PreparedMail PrepareMail(const QMap<QString, QString>& request);

// Hands the request to the mail program with the program's windows disabled
// meanwhile: they are painted, and input made to them meanwhile is dropped. Returns 0 when it was handed over or when no mail program took
// it (then the box "Error while trying to send email" is shown), else a
// failure code.
int SendMailRequest(QWidget* parent, const QMap<QString, QString>& request, platform::Mailer& mailer,
                    ReaderDialogs& dialogs);

class Tsend : public QDialog {
    Q_OBJECT

public:
    explicit Tsend(TForm1* owner);
    ~Tsend() override;

    // The mail program hand-over (the platform's unless set).
    static void setMailer(platform::Mailer* mailer);
    static platform::Mailer& mailer();

    QLineEdit* edit3() const { return edit3_; }  // the title
    QLineEdit* edit1() const { return edit1_; }  // the address
    QLineEdit* edit2() const { return edit2_; }  // the subject
    TStatusBar* statusBar1() const { return statusBar1_; }
    TPDJButton* speedButton2() const { return speedButton2_; }   // " Send "
    TPDJButton* speedButton10() const { return speedButton10_; } // "Close"
    QTextEdit* richEdit1() const { return richEdit1_; }

    // Event handlers.
    void FormShow();
    void SpeedButton2Click();   // " Send "
    void SpeedButton10Click();  // "Close"

protected:
    void showEvent(QShowEvent* event) override;

private:
    TForm1* form_;
    QLineEdit* edit3_ = nullptr;
    QLineEdit* edit1_ = nullptr;
    QLineEdit* edit2_ = nullptr;
    TStatusBar* statusBar1_ = nullptr;
    TPDJButton* speedButton2_ = nullptr;
    TPDJButton* speedButton10_ = nullptr;
    QTextEdit* richEdit1_ = nullptr;
};

}  // namespace app
