#include "database_test_support.h"

#include <QFile>
#include <QProcess>
#include <ibase.h>
#include <cstdio>

namespace {

// Pages the engine wrote for the attachment that asks.
int64_t pageWritesOfThisAttachment(TFbConnection& Connection) {
    TFbQuery q(Connection,
               "SELECT I.MON$PAGE_WRITES AS W FROM MON$ATTACHMENTS A JOIN MON$IO_STATS I ON I.MON$STAT_ID = A.MON$STAT_ID "
               "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    q.Open();
    const int64_t writes = q.Eof() ? -1 : q.AsInt("W");
    q.Close();
    return writes;
}

}  // namespace

// Naming forced writes and the space reservation at an attachment makes the engine write the header
// page out, even when the file has them already; a file made by this program has them, so opening
// it writes fewer pages than an attachment that names them.
TEST_F(DatabaseTest, OpeningADatabaseOfThisProgram_WritesNoHeaderForItsStoredSettings) {
    const QString file = Path(QStringLiteral("settings.syncfdb"));
    {
        tIBOSyncDatabase made(nullptr);
        ASSERT_TRUE(made.OpenDatabase(file, false));
        made.CloseDatabase(false, false, made.Now());
    }
    int64_t naming = -1;
    {
        TdmIBODatabase holder;
        TFbConnection c;
        c.Attach(holder.ConnectTarget(file), holder.ParamBlock(false, true));
        naming = pageWritesOfThisAttachment(c);
        c.Commit();
        c.Detach();
    }
    ASSERT_GE(naming, 0);
    tIBOSyncDatabase db(nullptr);
    ASSERT_TRUE(db.OpenDatabase(file, false));
    TFbConnection& c = db.dmIBODatabase->Connection;
    EXPECT_LT(pageWritesOfThisAttachment(c), naming);
    EXPECT_EQ(c.DatabaseInfo(isc_info_forced_writes), 1);
    EXPECT_EQ(c.DatabaseInfo(isc_info_no_reserve), 0);
    db.CloseDatabase(false, false, db.Now());
}

// A file whose header says otherwise (made elsewhere, or by hand) gets the program's settings when
// it is opened, as it always did.
TEST_F(DatabaseTest, OpeningADatabaseWithOtherStoredSettings_GivesItTheProgramsSettings) {
    const QString file = Path(QStringLiteral("other.syncfdb"));
    {
        tIBOSyncDatabase made(nullptr);
        ASSERT_TRUE(made.OpenDatabase(file, false));
        made.CloseDatabase(false, false, made.Now());
    }
    {
        TdmIBODatabase holder;
        TFbParamBlock dpb = holder.ParamBlock(false, false);
        dpb.AddInt(isc_dpb_force_write, 0);
        dpb.AddInt(isc_dpb_no_reserve, 1);
        TFbConnection c;
        c.Attach(holder.ConnectTarget(file), dpb);
        ASSERT_EQ(c.DatabaseInfo(isc_info_forced_writes), 0);
        ASSERT_EQ(c.DatabaseInfo(isc_info_no_reserve), 1);
        c.Detach();
    }
    {
        tIBOSyncDatabase db(nullptr);
        ASSERT_TRUE(db.OpenDatabase(file, false));
        EXPECT_EQ(db.dmIBODatabase->Connection.DatabaseInfo(isc_info_forced_writes), 1);
        EXPECT_EQ(db.dmIBODatabase->Connection.DatabaseInfo(isc_info_no_reserve), 0);
        db.CloseDatabase(false, false, db.Now());
    }
    TdmIBODatabase holder;
    TFbConnection c;
    c.Attach(holder.ConnectTarget(file), holder.ParamBlock(false, false));
    EXPECT_EQ(c.DatabaseInfo(isc_info_forced_writes), 1);
    EXPECT_EQ(c.DatabaseInfo(isc_info_no_reserve), 0);
    c.Detach();
}

namespace {

bool clientLibraryMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libfbclient.so");
}

}  // namespace

// Run in a child process by the test below, which starts with no database opened: reports whether
// the client library is mapped before and after a database is opened.
TEST(DatabaseClientLibraryChild, ReportsWhetherTheClientLibraryIsMapped) {
    const QByteArray path = qgetenv("QV_DB_LIBRARY_CHILD_PATH");
    if (path.isEmpty()) GTEST_SKIP() << "only run as a child";
    SetNamedMutexFolder(QString::fromUtf8(qgetenv("QV_DB_LIBRARY_CHILD_RUN")));
    SetRegistryRootFolder(QString::fromUtf8(qgetenv("QV_DB_LIBRARY_CHILD_RUN")) + QStringLiteral("/registry"));
    std::printf("CHILD: before %s\n", clientLibraryMapped() ? "mapped" : "absent");
    {
        tIBOSyncDatabase db(nullptr);
        const bool opened = db.OpenDatabase(QString::fromUtf8(path), false);
        std::printf("CHILD: opened %s, after %s\n", opened ? "yes" : "no", clientLibraryMapped() ? "mapped" : "absent");
        db.CloseDatabase(false, false, db.Now());
    }
    SetNamedMutexFolder(QString());
    SetRegistryRootFolder(QString());
}

// A process that opens no database never maps the Firebird client library; the first database it
// opens loads it.
TEST_F(DatabaseTest, ClientLibrary_IsMappedOnlyOnceADatabaseIsOpened) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_DB_LIBRARY_CHILD_PATH"), Path(QStringLiteral("lazy.syncfdb")));
    env.insert(QStringLiteral("QV_DB_LIBRARY_CHILD_RUN"), Path(QStringLiteral("run")));
    child.setProcessEnvironment(env);
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                {QStringLiteral("--gtest_filter=DatabaseClientLibraryChild.*")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_TRUE(out.contains("CHILD: before absent")) << out.constData();
    EXPECT_TRUE(out.contains("CHILD: opened yes, after mapped")) << out.constData();
}
