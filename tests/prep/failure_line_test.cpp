// The one line an unattended run gives a person: what the system said, without internal noise.
#include "prep/failure_line.h"

#include <gtest/gtest.h>

namespace {

// Runs ReadableFailureLine over a table of raw messages and the lines expected from them, with one
// kind of cut or replacement per case, so the name printed on failure points to the rule that
// broke.
TEST(ReadableFailureLine, KeepsTheCauseAndDropsWhatDiffersBetweenAttempts) {
    const struct {
        const char* name;
        const char* text;
        // What surrounds a cut must still read well: CR LF gives one blank, not two, and the colon
        // after a removed time or address stays, as in "port 46905: Couldn't".
        const char* expected;
    } cases[] = {
        {"line breaks become blanks", "can't access right path\r\nPermission denied", "can't access right path Permission denied"},
        {"attempt times go, so two attempts read alike",
         "Failed to connect to 127.0.0.1 port 46905 after 2 ms: Couldn't connect to server",
         "Failed to connect to 127.0.0.1 port 46905: Couldn't connect to server"},
        {"a socket number alone gives way to the words", "SOCKET ERROR 10061", "Connection refused"},
        {"a socket number before words goes", "SOCKET ERROR 10054: reset by the server", "reset by the server"},
        {"internal addresses go", "Exception EZQFTPError at F204C4F0: closed", "Exception EZQFTPError: closed"},
        {"checkpoint trails go", "Listing failed Checkpoints: 1,2,3", "Listing failed"},
        {"empty stays empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadableFailureLine(QString::fromUtf8(c.text)).toStdString(), std::string(c.expected)) << c.name;
}

}  // namespace
