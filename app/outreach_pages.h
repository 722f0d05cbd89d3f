// The outreach pages of the main window: the info page TabSheet3 (submission
// form, newsletter, forum), the news page TabSheet4 (the 2009 database
// product and its download), the links page TabSheet5 (the publisher's sites,
// download portals and outside cheat sites), and the two download buttons of
// the update page. Every button hands a web address or a mail link to the
// main window's shell and does not look at the result.
#pragma once

#include <QStringList>
#include <QVector>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QWidget;

namespace app {

class TForm1;
class TPDJButton;

class OutreachPages {
public:
    // Fills the form's pages TabSheet3, TabSheet4 and TabSheet5 and the
    // update page's "[ Download ]" group.
    explicit OutreachPages(TForm1& form);

    // The texts of the pages, one entry per line.
    static QStringList ProductDescription();  // the news page's "[ Info ]", 41 lines
    static QStringList SubmissionText();      // six lines
    static QStringList NewsletterText();      // six lines
    static QStringList ForumText();           // four lines
    static QStringList ComboBox1Items();

    // Update page, "[ Download ]".
    QPlainTextEdit* downloadNote() const { return memo4_; }
    TPDJButton* pdjButton13() const { return pdjButton13_; }  // "-[ Server 1 ]-"
    TPDJButton* pdjButton14() const { return pdjButton14_; }  // "-[ Server 2 ]-"

    // Info page.
    QComboBox* comboBox1() const { return comboBox1_; }
    TPDJButton* pdjButton32() const { return pdjButton32_; }  // "-[ Submit ]-"
    TPDJButton* pdjButton33() const { return pdjButton33_; }  // "Subscribe"
    TPDJButton* pdjButton34() const { return pdjButton34_; }  // "Forum"
    QPlainTextEdit* submissionNote() const { return memo5_; }
    QPlainTextEdit* newsletterNote() const { return memo6_; }
    QPlainTextEdit* forumNote() const { return memo7_; }

    // News page.
    QLabel* newsLabel() const { return newsLabel_; }
    QLabel* productPicture() const { return productPicture_; }
    QPlainTextEdit* productNote() const { return memo8_; }
    TPDJButton* pdjButton9() const { return pdjButton9_; }  // "-[ Download Tipstrove-Database 2009 ]-"

    // Links page.
    TPDJButton* pdjButton35() const { return pdjButton35_; }  // "Tipstrove-Forum"
    TPDJButton* pdjButton28() const { return pdjButton28_; }  // "Submit a link "
    // The buttons of the links page, in the order of the page.
    const QVector<TPDJButton*>& linkPageButtons() const { return linkPageButtons_; }

    // Event handlers.
    void PDJButton32Click();  // the submission mail with the chosen subject
    void PDJButton28Click();  // the mail to submit a link
    // The click of every web link button: the address goes to the shell.
    void OpenWebLink(const std::string& address);

private:
    void buildDownloadGroup(QGroupBox* group);
    void buildInfoPage(QWidget* page);
    void buildNewsPage(QWidget* page);
    void buildLinksPage(QWidget* page);
    // A button that hands address to the shell when clicked.
    TPDJButton* webLink(TPDJButton* button, const std::string& address);

    TForm1& form_;

    QPlainTextEdit* memo4_ = nullptr;
    TPDJButton* pdjButton13_ = nullptr;
    TPDJButton* pdjButton14_ = nullptr;

    QComboBox* comboBox1_ = nullptr;
    TPDJButton* pdjButton32_ = nullptr;
    TPDJButton* pdjButton33_ = nullptr;
    TPDJButton* pdjButton34_ = nullptr;
    QPlainTextEdit* memo5_ = nullptr;
    QPlainTextEdit* memo6_ = nullptr;
    QPlainTextEdit* memo7_ = nullptr;

    QLabel* newsLabel_ = nullptr;
    QLabel* productPicture_ = nullptr;
    QPlainTextEdit* memo8_ = nullptr;
    TPDJButton* pdjButton9_ = nullptr;

    TPDJButton* pdjButton35_ = nullptr;
    TPDJButton* pdjButton28_ = nullptr;
    QVector<TPDJButton*> linkPageButtons_;
};

}  // namespace app
