// What the senders of the e-mail object share: the texts that name the program, the run log of
// the calling thread as the senders use it, the user's Cancel, and the SMTP exchange of one
// composed message.
#pragma once

#include "run/sync_email.h"

#include <QString>
#include <QStringList>

class TFProgress;

namespace emailsend {

inline const QString CRLF = QStringLiteral("\r\n");

// Product name + " v" + version.
QString ProductAndVersion();
// The computer's full DNS name (its short name when the configuration names no domain).
QString FullComputerName();
// The user pressed Cancel in the calling thread's progress window, or in the window whose bar the
// transfer moves (GUI thread only).
bool CancelPressed(const TEmailProgressBar* Bar = nullptr);
// Lets the GUI thread draw and take input (nothing on other threads).
void ProcessMessages();
// The entries of a comma text (commas, blanks and line breaks separate them), blanks dropped.
QStringList SplitCommaText(const QString& Text);
// "<br>" before every line end inside the text (before the CR of a CR LF pair).
QString BreaksBeforeLineFeeds(const QString& Text);
// The separator line of the current format.
QString SeparatorLine(bool Html);

// The calling thread's run log while an e-mail is prepared: usable when its file name is set and
// the file exists and it could be opened for appending. Lines go out as UTF-8.
class TEmailRunLog {
public:
    // Opens the log for appending (it may already be open).
    void Open();
    bool Usable() const { return usable_; }
    bool IsOpen() const;
    // Writes a line; a closed log is opened for appending first.
    void Line(const QString& Text);
    void Close();
    // Opens a closed log for appending again; false when that fails.
    bool Reopen();
    // The size of the log file in bytes.
    int64_t Size() const;

private:
    bool usable_ = false;
};

}  // namespace emailsend

// The SMTP exchange of the message the e-mail object has built (its Msg), with the connection
// values set before: PrepareSMTPIO, connect, send. Friend of the e-mail object.
struct TEmailTransfer {
    // Sets the message's fixed parts and the connection values: mail agent, greeting name,
    // server, port (25 when SMTPPort is no number; an error beyond 65535), sender. The user name
    // and password are set only with SMTPAuth.
    static void SetConnectionValues(TFSyncEmail& E, bool Html);
    static TSmtpClient& Client(TFSyncEmail& E);
    static TMailMessage& Message(TFSyncEmail& E);
    // The message text with its date now.
    static QByteArray ComposedText(TFSyncEmail& E);
    // PrepareSMTPIO, connect, ApproxSize := 1000, send, disconnect. False with the error; an error
    // after the user's Cancel is not shown. ErrorBox: a failure shows "ERROR " + message (GUI
    // thread, not after Cancel).
    static bool ConnectAndSend(TFSyncEmail& E, bool ErrorBox, QString& Error);
};
