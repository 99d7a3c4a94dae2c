// Whole profiles against the S3 store s3rver, run as the user runs them ("quorvanta /RUN=P /U"),
// with the result read back from the store's own files and through curl: names that mean
// something in a URL, an unchanged run, changes and deletions, a two-way run with a change made on
// the store, and a wrong key.
#include "program_run_fixture.h"

#include "servers/s3rver_server.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

using testservers::TS3rverServer;

// The names a user's tree may hold that a URL reads otherwise.
const QStringList kTrickyNames = {QStringLiteral("a"),          QStringLiteral("a?b=c"),       QStringLiteral("x#y"),
                                  QStringLiteral("50%"),        QStringLiteral("%41"),         QStringLiteral("semi;colon"),
                                  QStringLiteral("with blank"), QStringLiteral("é"),           QStringLiteral("日本"),
                                  QStringLiteral("+"),          QStringLiteral("&"),           QStringLiteral("sub dir/q?x=1"),
                                  QStringLiteral("sub dir/日本/deep#1.txt")};

// The composite side settings of an S3 side with everything else at its default.
const QString kS3SideSettings = QStringLiteral("NNNN/0/6/0/0/0/0/0/0/0/0/,:/0/0/0/0/0/0/:/N");

class S3Profile : public ProgramRunFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(store().Ready());
        makeFolders({"left"});
        base_ = QStringLiteral("run-") + QString::number(QDateTime::currentMSecsSinceEpoch()) + u'-' +
                QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    static TS3rverServer& store() { return testservers::SharedS3rver(); }

    QString rightSide(const QString& Key = QStringLiteral("S3RVER"), const QString& Secret = QStringLiteral("S3RVER")) const {
        return QStringLiteral("/RIGHT=S3://") + Key + u':' + Secret + QStringLiteral("{.:CRED:.}testbucket@") +
               store().HostPort() + u'/' + base_ + u'/';
    }
    void addProfile(const QString& Name, const QStringList& Extra, const QString& Right) {
        QByteArray err;
        ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=" + Name, "/LEFT=" + path("left") + u'/', Right,
                                        "/RightFTPSettings=" + kS3SideSettings} +
                                Extra,
                            &err),
                  0)
            << err.constData();
    }
    // What the store holds under the side's folder for Name, read from its own files.
    QByteArray stored(const QString& Name) const {
        QFile f(TS3rverServer::ObjectFile(store().DataFolder(), QStringLiteral("testbucket"), base_ + u'/' + Name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QByteArray local(const QString& Name) const {
        QFile f(path("left/" + Name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void writeTree(int64_t UnixSeconds) {
        for (const QString& name : kTrickyNames) {
            const qsizetype slash = name.lastIndexOf(u'/');
            if (slash > 0) QDir().mkpath(path("left/" + name.left(slash)));
            writeFile("left/" + name, "content of " + name.toUtf8(), UnixSeconds);
        }
    }
    // The key of Name below the side's folder as it goes into a URL.
    QString encodedKey(const QString& Name) const {
        return QStringLiteral("/testbucket/") + base_ + u'/' +
               QString::fromLatin1(QUrl::toPercentEncoding(Name, "/"));
    }
    int run(const QString& Name, QByteArray* Err) { return quorvanta({"/RUN=" + Name, "/U"}, Err); }

    QString base_;
};

TEST_F(S3Profile, AMirrorKeepsEveryNameItsOwnObjectAndCarriesChangesAndDeletions) {
    writeTree(1600000000);
    addProfile(QStringLiteral("P"),
               {"/L2R=Yes", "/R2L=No", "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No"},
               rightSide());
    QByteArray err;
    ASSERT_EQ(run(QStringLiteral("P"), &err), 0) << err.constData() << logs().toStdString();
    EXPECT_TRUE(report().startsWith(QString::number(kTrickyNames.size()) + QStringLiteral(" copied ("))) << report().toStdString();
    for (const QString& name : kTrickyNames) EXPECT_EQ(stored(name), "content of " + name.toUtf8()) << name.toStdString();
    QByteArray viaCurl;
    EXPECT_EQ(store().Curl(QStringLiteral("GET"), encodedKey(QStringLiteral("a?b=c")), &viaCurl), 200);
    EXPECT_EQ(viaCurl, "content of a?b=c");

    ASSERT_EQ(run(QStringLiteral("P"), &err), 0) << err.constData();
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs(4000).toStdString();

    // One change that keeps no size, one deletion, one new name.
    // Changed after the first upload: newer than the stored object, older than the next upload.
    const int64_t later = QDateTime::currentSecsSinceEpoch();
    writeFile("left/a?b=c", "changed bytes of a?b=c", later);
    ASSERT_TRUE(QFile::remove(path("left/x#y")));
    writeFile("left/sub dir/new;file", "new", later);
    ASSERT_EQ(run(QStringLiteral("P"), &err), 0) << err.constData();
    EXPECT_TRUE(report().startsWith(QStringLiteral("2 copied ("))) << report().toStdString() << logs(4000).toStdString();
    EXPECT_TRUE(report().endsWith(QStringLiteral(", 1 deleted"))) << report().toStdString();
    EXPECT_EQ(stored(QStringLiteral("a?b=c")), "changed bytes of a?b=c");
    EXPECT_EQ(stored(QStringLiteral("a")), "content of a");
    EXPECT_EQ(stored(QStringLiteral("x#y")), "<missing>");
    EXPECT_EQ(stored(QStringLiteral("sub dir/new;file")), "new");

    ASSERT_EQ(run(QStringLiteral("P"), &err), 0) << err.constData();
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs(4000).toStdString();
}

TEST_F(S3Profile, ATwoWayRunBringsAChangeMadeOnTheStore) {
    writeTree(1600000000);
    addProfile(QStringLiteral("T"), {"/L2R=Yes", "/R2L=Yes"}, rightSide());
    QByteArray err;
    ASSERT_EQ(run(QStringLiteral("T"), &err), 0) << err.constData() << logs(4000).toStdString();
    ASSERT_EQ(stored(QStringLiteral("x#y")), "content of x#y");
    // The store dates each object by its upload, after the local file's time, so the next run
    // brings the same bytes back with the store's times; after that both sides agree.
    ASSERT_EQ(run(QStringLiteral("T"), &err), 0) << err.constData();
    ASSERT_EQ(run(QStringLiteral("T"), &err), 0) << err.constData();
    EXPECT_EQ(report(QStringLiteral("T")), QStringLiteral("Nothing to be done")) << logs(4000).toStdString();

    // The store dates the change by its upload, which must lie beyond the time tolerance of the
    // copy the last run brought back, however quickly the runs went.
    const int64_t lastRunEnded = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(PollUntil([&] { return QDateTime::currentSecsSinceEpoch() > lastRunEnded + 3; }, 60));
    const QByteArray changed = "changed on the store";
    ASSERT_EQ(store().Curl(QStringLiteral("PUT"), encodedKey(QStringLiteral("x#y")), nullptr, &changed), 200);
    ASSERT_EQ(stored(QStringLiteral("x#y")), changed);
    ASSERT_EQ(run(QStringLiteral("T"), &err), 0) << err.constData() << logs(4000).toStdString();
    EXPECT_TRUE(report(QStringLiteral("T")).startsWith(QStringLiteral("1 copied (")))
        << report(QStringLiteral("T")).toStdString() << logs(4000).toStdString();
    EXPECT_EQ(local(QStringLiteral("x#y")), changed);
    // The names a query or a fragment would have cut kept their own bytes on both sides.
    EXPECT_FALSE(QFile::exists(path("left/x")));
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("a?b=c")}) {
        EXPECT_EQ(local(name), "content of " + name.toUtf8());
        EXPECT_EQ(stored(name), "content of " + name.toUtf8());
    }
}

TEST_F(S3Profile, AWrongKeyFailsWithOneLineThatSaysWhyAndAsksNothing) {
    writeTree(1600000000);
    addProfile(QStringLiteral("W"), {"/L2R=Yes", "/R2L=No"}, rightSide(QStringLiteral("WRONGKEY"), QStringLiteral("WRONGSECRET")));
    QProcess p;
    startQuorvanta(p, {"/RUN=W", "/U"});
    ASSERT_TRUE(p.waitForStarted(30000));
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(240000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(p.exitCode(), 0);

    const QString rep = report(QStringLiteral("W"));
    EXPECT_TRUE(rep.contains(QStringLiteral("HTTP 403 Forbidden: wrong access key or secret for s3://testbucket/") + base_ + u'/'))
        << rep.toStdString();
    const QString allLogs = logs();
    for (const QString& text : {rep, err, allLogs}) {
        EXPECT_FALSE(text.contains(QStringLiteral("Would you like"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Sign Up"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("WRONGSECRET"))) << text.toStdString();
    }
    // The run log's header names the bucket of the side.
    EXPECT_TRUE(allLogs.contains(QStringLiteral("RIGHT: S3://") + store().HostPort() + u'/' + base_ +
                                 QStringLiteral(" (bucket testbucket)")))
        << allLogs.left(2000).toStdString();
}

}  // namespace
