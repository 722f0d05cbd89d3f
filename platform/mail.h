// Handing a prepared message to the user's mail program (xdg-email), which
// shows it in its compose window for the user to send.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct MailMessage {
    std::string to;                        // recipient address; may be empty
    std::string subject;                   // UTF-8
    std::string body;                      // UTF-8
    std::vector<std::string> attachments;  // full paths of files
};

enum class MailResult {
    Handed,         // the mail program took the message
    NoMailProgram,  // xdg-email is missing, or it found no mail program
    Failed,         // xdg-email ran and reported a failure
};

class Mailer {
public:
    virtual ~Mailer() = default;
    static Mailer* Default();
    // Runs "xdg-email --subject S --body B --attach F ... recipient" and
    // waits for it to return, calling whileWaiting (when set) every few
    // milliseconds meanwhile.
    virtual MailResult Send(const MailMessage& message, const std::function<void()>& whileWaiting) = 0;
    MailResult Send(const MailMessage& message) { return Send(message, {}); }
};

}  // namespace platform
