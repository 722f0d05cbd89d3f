/*
 * Writes the current entry of a collection to a text file in the attachment folder and hands that
 * file, with an address, subject and body, to the user's mail program. When Tsend is shown it
 * reads the title from the table that SendIndicator selects. Its send button lays the entry text
 * and footer out in the hidden view and wraps it to the view's width. Each line is then encoded as
 * CP1252 with CRLF endings, and the file is recorded in the form's AttachmentFiles. The request
 * map passes through PrepareMail into SendMailRequest. That routine disables the enabled top-level
 * windows and drops input while the Mailer runs, pumping events so the windows keep painting.
 */
#include "app/send_form.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QShowEvent>
#include <QTextEdit>
#include <stdexcept>

#include "app/art.h"
#include "app/entry_output.h"
#include "app/errors.h"
#include "app/pdjbutton.h"
#include "app/reader_dialogs.h"
#include "app/statusbar.h"
#include "app/style.h"
#include "app/tform1.h"
#include "app/windows.h"
#include "db/dataset.h"
#include "flattable/minitable.h"
#include "platform/mail.h"
#include "ui/rtf.h"
#include "ui/text1252.h"

namespace app {

// Starts at 0, which names no collection. FormShow passes it straight to CollectionTable, so a
// send button must set it before the window is shown.
int SendIndicator = 0;

namespace {

// Null until setMailer is called, and then Tsend::mailer() falls back to
// platform::Mailer::Default(). Setting null again restores that fallback.
platform::Mailer* gMailer = nullptr;

// Width of the hidden view in which the attachment's lines wrap: the view
// is 353 wide, its border takes two pixels on each side.
constexpr int kWrapWidth = 353 - 4;

QColor EditColor() { return QColor(174, 187, 206); }

// The edit is created as a child of parent, so the parent's widget tree owns and deletes it. Only
// the Base role is recoloured; text and selection colours stay as the palette had them.
QLineEdit* MakeEdit(QWidget* parent, const char* name, const QRect& geometry) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(geometry);
    QPalette pal = e->palette();
    pal.setColor(QPalette::Base, EditColor());
    e->setPalette(pal);
    return e;
}

// The window's two buttons look like every other button of the program.
TPDJButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QString& hint,
                       const QRect& geometry, art::Glyph glyph) {
    // The parent takes ownership. The glyph is drawn white to match the white caption on the
    // panel-coloured face.
    auto* b = new TPDJButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setHint(hint);
    b->setColor(PanelColor());
    b->setFontColor(Qt::white);
    b->setGlyph(art::ButtonGlyph(glyph, Qt::white));
    b->setGeometry(geometry);
    return b;
}

// While the mail program has the message, input to the program's windows is
// dropped, not kept for later: clicks, keys, the wheel, touches, drops and
// the window manager's close requests.
class DropInput : public QObject {
public:
    // The filter is installed on the application object, so it sees events for every object before
    // they reach their targets. The destructor removes it, so the filter's scope in
    // SendMailRequest bounds how long input is dropped.
    DropInput() { qApp->installEventFilter(this); }
    ~DropInput() override { qApp->removeEventFilter(this); }

protected:
    // Returning true consumes the event. The listed input kinds are swallowed, while paint, resize
    // and timer events fall through to the default, which keeps the windows redrawing.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::InputMethod:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletRelease:
            case QEvent::TabletMove:
            case QEvent::NativeGesture:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                return true;
            case QEvent::Close:
                // Only a spontaneous close, one coming from the window system, is dropped. A
                // close() called by the program itself is not spontaneous and passes.
                return event->spontaneous();
            default:
                return QObject::eventFilter(watched, event);
        }
    }
};

// An entry's text as the view shows it: formatted text read from RTF, else the plain text.
QString EntryText(const std::string& raw) {
    // Text not recognised as RTF is converted from CP1252 as is; the trailing newline is trimmed
    // only on the RTF path.
    if (!ui::LooksLikeRtf(raw)) return ui::FromCp1252(raw);
    QString text = ui::RtfReader::PlainText(raw);
    // The closing paragraph mark of an RTF text ends the last line; it opens no new one.
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text;
}

}  // namespace

// --- attachment files -------------------------------------------------------

AttachmentFiles::AttachmentFiles() { setFolder(QCoreApplication::applicationDirPath()); }

// Every file still remembered is deleted here, so the files live exactly as long as this object.
AttachmentFiles::~AttachmentFiles() { deleteAll(); }

// Converts to forward slashes and ensures one trailing slash, so folder() plus a file name forms a
// path. For example "C:\data" becomes "C:/data/", while "C:/data/" is left unchanged.
void AttachmentFiles::setFolder(const QString& folder) {
    folder_ = QDir::fromNativeSeparators(folder);
    if (!folder_.endsWith(QLatin1Char('/'))) folder_ += QLatin1Char('/');
}

void AttachmentFiles::add(const QString& path) {
    // Exact string equality is used, so writing the same path twice keeps one entry, but the same
    // file spelled with other separators counts twice.
    if (!files_.contains(path)) files_ << path;
}

void AttachmentFiles::deleteAll() {
    // A failing QFile::remove is ignored. The list is cleared regardless, so a file that could not
    // be deleted is forgotten.
    for (const QString& f : files_) QFile::remove(f);
    files_.clear();
}

// --- the mail routine ---------------------------------------------------------

PreparedMail PrepareMail(const QMap<QString, QString>& request) {
    PreparedMail mail;
    const QString to = request.value(QStringLiteral("to"));
    // An empty "to" gives no recipient at all. The stored address carries the SMTP: prefix, which
    // SendMailRequest strips again.
    if (!to.isEmpty()) mail.recipients.push_back({1, to, QStringLiteral("SMTP:") + to});
    // Attachment keys are read in order, and the first missing or empty key ends the list. So with
    // attachment0 and attachment2 present but no attachment1, attachment2 is never read.
    for (int i = 0;; ++i) {
        const QString path = request.value(QStringLiteral("attachment%1").arg(i));
        if (path.isEmpty()) break;
        PreparedMail::File file;
        file.pathName = path;
        // The last slash or backslash splits off the name. With neither, both lookups give -1,
        // sep+1 is 0 and the whole path is the name. For "C:\x\a.txt", sep is 4 and fileName is
        // "a.txt".
        const int sep = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
        file.fileName = path.mid(sep + 1);
        mail.files.push_back(file);
    }
    mail.subject = request.value(QStringLiteral("subject"));
    mail.noteText = request.value(QStringLiteral("body"));
    return mail;
}

int SendMailRequest(QWidget* parent, const QMap<QString, QString>& request, platform::Mailer& mailer,
                    ReaderDialogs& dialogs) {
    const PreparedMail mail = PrepareMail(request);
    platform::MailMessage message;
    // The mail program takes plain addresses: the address type goes.
    for (const PreparedMail::Recipient& r : mail.recipients) {
        QString address = r.address;
        if (address.startsWith(QStringLiteral("SMTP:"))) address.remove(0, 5);
        message.to = address.toStdString();
    }
    message.subject = mail.subject.toStdString();
    message.body = mail.noteText.toStdString();
    // QFile::encodeName gives each path in the local 8-bit file-name encoding.
    for (const PreparedMail::File& f : mail.files) message.attachments.push_back(QFile::encodeName(f.pathName).toStdString());

    // The program's own windows stay disabled while the mail program has the
    // message. They go on painting meanwhile; what the user does to them is
    // dropped, also what is still queued when the mail program returns.
    QList<QPointer<QWidget>> disabled;
    // Only windows that are enabled now get disabled and remembered, so a window that was already
    // disabled stays disabled afterwards. QPointer lets a window deleted during the wait be
    // skipped.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isEnabled()) {
            w->setEnabled(false);
            disabled << w;
        }
    }
    platform::MailResult result = platform::MailResult::Failed;
    {
        DropInput dropInput;
        // This is passed to the mailer as its waiting callback, so the event loop keeps running
        // while the send blocks. DropInput discards the user input among those events.
        const auto whileWaiting = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
        // Events are pumped once more before re-enabling, so input queued during the wait still
        // meets DropInput and is discarded rather than reaching enabled windows.
        auto enableAgain = [&] {
            whileWaiting();
            for (const QPointer<QWidget>& w : disabled) {
                if (w) w->setEnabled(true);
            }
        };
        try {
            result = mailer.Send(message, whileWaiting);
        } catch (...) {
            // On an exception the windows are enabled again before rethrowing, so a throwing
            // mailer does not leave them disabled.
            enableAgain();
            throw;
        }
        enableAgain();
    }

    // Handed and NoMailProgram both return 0, the second after showing the error box. Failed falls
    // through to 2.
    switch (result) {
        case platform::MailResult::Handed:
            return 0;
        case platform::MailResult::NoMailProgram:
            dialogs.Message(parent, QStringLiteral("Error while trying to send email"), QStringLiteral("Error"),
                            QMessageBox::Critical);
            return 0;
        case platform::MailResult::Failed:
            break;
    }
    return 2;  // general failure
}

// --- the send window ----------------------------------------------------------

void Tsend::setMailer(platform::Mailer* mailer) { gMailer = mailer; }

platform::Mailer& Tsend::mailer() { return gMailer ? *gMailer : *platform::Mailer::Default(); }

Tsend::Tsend(TForm1* owner) : QDialog(owner, CloseOnlyDialogFlags()), form_(owner) {
    setObjectName(QStringLiteral("send"));
    setWindowTitle(QStringLiteral(" Send Cheat to a friend"));
    setFont(SansFont(8));
    setFixedSize(376, 253);
    SetBackground(this, WindowColor());

    QGroupBox* titleFrame = MakeGroupBox(this, "GroupBox1", QStringLiteral(" Send Cheat "), QRect(8, 4, 360, 50));
    edit3_ = MakeEdit(titleFrame, "Edit3", QRect(8, 20, 345, 21));
    edit3_->setReadOnly(true);

    QGroupBox* addressFrame = MakeGroupBox(this, "GroupBox2", QString(), QRect(8, 58, 360, 104));
    MakeLabel(addressFrame, "Label1", QStringLiteral("Email:"), QRect(8, 10, 100, 14));
    edit1_ = MakeEdit(addressFrame, "Edit1", QRect(8, 26, 345, 21));
    MakeLabel(addressFrame, "Label2", QStringLiteral("Subject:"), QRect(8, 54, 100, 14));
    edit2_ = MakeEdit(addressFrame, "Edit2", QRect(8, 70, 345, 21));
    edit2_->setText(QStringLiteral("New Cheat from Tipstrove"));

    QGroupBox* options = MakeGroupBox(this, "GroupBox3", QStringLiteral(" Options "), QRect(8, 166, 360, 80));
    statusBar1_ = new TStatusBar({50}, options);
    statusBar1_->setObjectName(QStringLiteral("StatusBar1"));
    statusBar1_->setGeometry(8, 26, 119, 19);
    speedButton2_ = MakeButton(options, "SpeedButton2", QStringLiteral(" Send "), QStringLiteral("Send to a friend"),
                               QRect(158, 22, 81, 25), art::Glyph::Mail);
    speedButton10_ = MakeButton(options, "SpeedButton10", QStringLiteral("Close"), QStringLiteral(" Close"),
                                QRect(266, 22, 81, 25), art::Glyph::Close);

    // This view is never shown. It only gives the attachment text a font and a width for splitting
    // lines, and its width of 353 is what kWrapWidth derives from.
    richEdit1_ = new QTextEdit(options);
    richEdit1_->setObjectName(QStringLiteral("RichEdit1"));
    richEdit1_->setGeometry(4, 50, 353, 25);
    richEdit1_->setLineWrapMode(QTextEdit::WidgetWidth);
    richEdit1_->hide();

    // The send handler runs through RunGuarded, so the runtime_error thrown on a failed file write
    // goes there instead of escaping the slot.
    connect(speedButton2_, &TPDJButton::clicked, this, [this] { RunGuarded(this, [this] { SpeedButton2Click(); }); });
    connect(speedButton10_, &TPDJButton::clicked, this, &Tsend::SpeedButton10Click);
}

Tsend::~Tsend() = default;

void Tsend::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only a non-spontaneous show, one triggered by the program, recentres the window and
    // refreshes the title. Spontaneous shows come from the window system.
    if (!event->spontaneous()) {
        CenterWindow(this, Placement::ScreenCenter);
        RunGuarded(this, [this] { FormShow(); });
    }
}

void Tsend::FormShow() {
    // Clears any message left from the window's previous use.
    statusBar1_->setPanelText(0, QStringLiteral(" "));
    // The Titel field of the collection's current record is stored as CP1252 bytes.
    edit3_->setText(ui::FromCp1252(form_->CollectionTable(SendIndicator).FieldByName("Titel").AsString()));
}

void Tsend::SpeedButton2Click() {
    // An empty address stops the send before any file is written. Only emptiness is checked here.
    if (edit1_->text().isEmpty()) {
        statusBar1_->setPanelText(0, QStringLiteral(" No Email!"));
        return;
    }
    statusBar1_->setPanelText(0, QStringLiteral(" "));

    AttachmentFiles& files = form_->attachments();
    // The file name is derived from the title shown in edit3_, inside the attachment folder.
    const QString path = files.folder() + AttachmentFileName(edit3_->text());

    // The entry's text and the footer, as the hidden view lays them out.
    const std::string raw = form_->CollectionTable(SendIndicator).FieldByName("TEXT").AsString();
    // The paragraphs and footer lines are joined with newlines and put into the hidden view, so
    // that WrappedLines can break them using that view's font.
    QStringList lines = Paragraphs(EntryText(raw));
    lines += MailFooterLines();
    richEdit1_->setPlainText(lines.join(QLatin1Char('\n')));
    QByteArray bytes;
    // Each wrapped visual line becomes one file line ending in CRLF, so the attachment keeps the
    // view's line breaks.
    for (const QString& line : WrappedLines(richEdit1_->toPlainText(), richEdit1_->font(), kWrapWidth)) {
        const std::string cp = ui::ToCp1252(line);
        bytes.append(cp.data(), static_cast<qsizetype>(cp.size()));
        bytes.append("\r\n");
    }
    QFile file(path);
    // Truncate replaces any earlier file at the same path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()).toStdString());
    }
    // The path is recorded right after a successful open and before the write, so a partly written
    // file is still deleted when AttachmentFiles goes.
    files.add(path);
    // A short write or a failed flush throws. The file stays recorded, and QFile's destructor
    // closes it.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        throw std::runtime_error(QStringLiteral("Cannot write file \"%1\". %2").arg(path, file.errorString()).toStdString());
    }
    file.close();

    QMap<QString, QString> request;
    request.insert(QStringLiteral("to"), edit1_->text());
    request.insert(QStringLiteral("subject"), edit2_->text());
    request.insert(QStringLiteral("body"), MailBodyText());
    // The path is handed over with native separators.
    request.insert(QStringLiteral("attachment0"), QDir::toNativeSeparators(path));
    // The return code is not examined, so the window is accepted after any non-throwing hand-over.
    SendMailRequest(QApplication::activeWindow(), request, mailer(), *form_->dialogs());
    // The file stays until the program ends: the mail program reads it later.
    accept();
}

void Tsend::SpeedButton10Click() { close(); }

}  // namespace app
