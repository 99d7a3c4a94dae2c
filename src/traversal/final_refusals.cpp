#include "traversal/final_refusals.h"

#include <QRegularExpression>

bool IsFinalRefusal(const QString& Message) {
    if (Message.isEmpty()) return false;
    // The servers' and the program's own words for a refused log-on or an unknown identity. A
    // bare number is taken only as FTP's reply code at the start of a reply, never inside an
    // address or a port.
    static const QRegularExpression refusal(
        QStringLiteral("(^|[:\\s])530[\\s-]|HTTP 40[13]\\b|\\b401 Unauthorized|\\b403 Forbidden|Authentication failed|"
                       "Access denied|Login incorrect|wrong user name or password|wrong access key or secret|"
                       "wrong account name or key|SSL Server unknown|SSH Server unknown|auth failed on module|"
                       "Unknown module|Host key verification failed|Permission denied \\(publickey|"
                       "A private key is needed|The private key file does not exist|User name or password is missing"),
        QRegularExpression::CaseInsensitiveOption);
    return refusal.match(Message).hasMatch();
}
