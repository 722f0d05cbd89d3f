/*
 * Hands a MailMessage to xdg-email as a command line and turns its exit into a MailResult;
 * Mailer::Default gives the one XdgMailer to every caller. Subject, body and attachments go as
 * options, and the recipient goes last as a plain argument.
 */
#include "platform/mail.h"

#include "platform/shell.h"

namespace platform {
namespace {

// xdg-email's exit code when no mail program could be found.
constexpr int kXdgToolMissing = 3;

// A recipient that could read as an option goes as a mailto: address.
std::string RecipientArgument(const std::string& to) {
    // Only a recipient starting with '-' is rewritten. For example "-x y" becomes "mailto:-x%20y",
    // so xdg-email cannot take it for an option.
    if (to.empty() || to[0] != '-') return to;
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "mailto:";
    for (unsigned char c : to) {
        if (c <= 0x20 || c >= 0x7F || c == '%' || c == '?' || c == '&' || c == '#' || c == '"') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

class XdgMailer final : public Mailer {
public:
    MailResult Send(const MailMessage& m, const std::function<void()>& whileWaiting) override {
        std::vector<std::string> argv = {"xdg-email"};
        if (!m.subject.empty()) argv.insert(argv.end(), {"--subject", m.subject});
        if (!m.body.empty()) argv.insert(argv.end(), {"--body", m.body});
        for (const std::string& a : m.attachments) argv.insert(argv.end(), {"--attach", a});
        if (!m.to.empty()) argv.push_back(RecipientArgument(m.to));
        bool notFound = false;
        const int rc = RunAndWait(argv, &notFound, whileWaiting);
        // A missing executable and exit code 3 both mean no mail program; any other nonzero code
        // is a failure.
        if (notFound || rc == kXdgToolMissing) return MailResult::NoMailProgram;
        return rc == 0 ? MailResult::Handed : MailResult::Failed;
    }
};

}  // namespace

Mailer* Mailer::Default() {
    static XdgMailer mailer;
    return &mailer;
}

}  // namespace platform
