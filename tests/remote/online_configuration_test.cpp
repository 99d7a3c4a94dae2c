// The account text of the online configuration: keys exact and upper case, values after the first
// "=", at least two lines, unnamed keys keep what they held.
#include "remote/online_configuration.h"

#include <gtest/gtest.h>

namespace {

// Every field starts out with a marker value, so a key the text does not name must leave its
// marker in place, and a refused text must leave all six fields alone.
TEST(OnlineConfigurationText, KeysValuesAndCounts) {
    struct Case {
        const char* name;
        QByteArray text;
        bool ok;
        const char *user, *password, *bucket, *prefix;
        // Counts the lines whose key is known, whether or not the value is usable: "METHOD=x" and
        // "METHOD=" give 2, and the method ends as 0 instead of keeping the 4 it held.
        int method, recognised;
    };
    const Case cases[] = {
        {"complete", "USERNAME=u\r\nPASSWORD=p\r\nMETHOD=6\r\n", true, "u", "p", "old-bucket", "old-prefix", 6, 3},
        {"storage only", "BUCKETNAME=b\nFOLDERPREFIX=f/\n", true, "old-user", "old-pw", "b", "f/", 4, 2},
        {"value with =", "PASSWORD=a=b\nUSERNAME= x \n", true, " x ", "a=b", "old-bucket", "old-prefix", 4, 2},
        {"lower case and unknown keys", "username=u\nREGION=eu\nno equals sign\n", true, "old-user", "old-pw",
         "old-bucket", "old-prefix", 4, 0},
        {"method not a number", "METHOD=x\nMETHOD=\n", true, "old-user", "old-pw", "old-bucket", "old-prefix", 0, 2},
        {"one line", "USERNAME=u\n", false, "old-user", "old-pw", "old-bucket", "old-prefix", 4, 9},
        {"one line without break", "USERNAME=u", false, "old-user", "old-pw", "old-bucket", "old-prefix", 4, 9},
        {"empty", "", false, "old-user", "old-pw", "old-bucket", "old-prefix", 4, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TOnlineConfiguration config;
        config.User = QStringLiteral("old-user");
        config.Password = QStringLiteral("old-pw");
        config.Bucket = QStringLiteral("old-bucket");
        config.FolderPrefix = QStringLiteral("old-prefix");
        config.Method = 4;
        // No accepted case expects 9. A refused text is thus seen to leave the counter alone,
        // while an accepted text without any known key has to set it to 0.
        config.Recognised = 9;
        // Only the number of lines decides the result: three lines with nothing usable in them are
        // accepted, yet a single valid "USERNAME=u" is refused, with or without its line break.
        EXPECT_EQ(ParseOnlineConfiguration(c.text, config), c.ok);
        EXPECT_EQ(config.User, QString::fromLatin1(c.user));
        EXPECT_EQ(config.Password, QString::fromLatin1(c.password));
        EXPECT_EQ(config.Bucket, QString::fromLatin1(c.bucket));
        EXPECT_EQ(config.FolderPrefix, QString::fromLatin1(c.prefix));
        EXPECT_EQ(config.Method, c.method);
        EXPECT_EQ(config.Recognised, c.recognised);
    }
}

}  // namespace
