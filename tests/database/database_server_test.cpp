/*
 * Creates a database through a running Firebird server and checks the result there. The test
 * starts its own server and points the Main settings at it before tIBOSyncDatabase opens anything.
 * A second connection then reads version, page size and row count, and detaches before the server
 * stops.
 */
#include "database_test_support.h"

#include "foundation/password_scrambling.h"
#include "servers/firebird_server.h"

TEST_F(DatabaseTest, RemoteServer_CreatesACurrentDatabase) {
    if (!TFirebirdTestServer::Available()) GTEST_SKIP() << "firebird3.0-server and firebird3.0-utils are needed";
    TFirebirdTestServer server;
    QString error;
    ASSERT_TRUE(server.Start(error)) << error.toStdString();
    WriteSettingA("DBServerType", "2", QStringLiteral("Main"));
    WriteSettingA("DBServerAddress", server.Address().toUtf8(), QStringLiteral("Main"));
    WriteSettingA("DBServerPassword", ScrambleWithLength(server.Password.toUtf8(), false), QStringLiteral("Main"));
    // The path lies in the server's own data folder because the server process creates the file.
    const QString file = server.DataFolder() + QStringLiteral("/remote.syncfdb");
    {
        tIBOSyncDatabase db(nullptr);
        ASSERT_TRUE(db.OpenDatabase(file, false));
        tDatabaseRec rec;
        EXPECT_GT(db.AddRecord(QStringLiteral("/over/the/wire.txt"), rec, true, 0), 0);
        tDBConfigRec cfg;
        EXPECT_FALSE(db.ReadConfig(cfg));
        EXPECT_TRUE(db.CloseDatabase(false, false, db.Now()));
    }
    // Opens nothing itself; it only supplies the target and parameters for the second connection.
    TdmIBODatabase holder;
    TFbConnection remote;
    remote.Attach(holder.ConnectTarget(file), holder.ParamBlock(false));
    {
        TFbQuery q(remote, "SELECT VersionNumber FROM DBVERSION");
        q.Open();
        ASSERT_FALSE(q.Eof());
        EXPECT_EQ(q.AsInt("VERSIONNUMBER"), 106);
        TFbQuery size(remote, "SELECT MON$PAGE_SIZE FROM MON$DATABASE");
        size.Open();
        EXPECT_EQ(size.AsInt("MON$PAGE_SIZE"), 16384);
        TFbQuery n(remote, "SELECT COUNT(*) FROM ENTRIES");
        n.Open();
        // Adding one file also made its folders: /over, /over/the and /over/the/wire.txt give 3.
        EXPECT_EQ(n.AsInt("COUNT"), 3);
    }
    remote.Commit();
    remote.Detach();
    server.Stop();
}
