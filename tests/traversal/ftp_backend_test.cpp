// The back-end base class: what it answers by itself, its routines, and the processing of raw
// listings into items.
#include "backends/fake_backend.h"
#include "foundation/protocol_log.h"
#include "test_protocol_capture.h"
#include "test_settings.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A back-end that implements only the one size-and-time query.
class TSizeOnlyBackend : public TFakeBackend {
public:
    bool FTPCanGetSizeAndTimestampAndDirAttr() override { return false; }
};

// A missing listing and an empty one both give an empty list here, so a test that must tell them
// apart checks DirectoryListing itself.
QStringList Names(const TdmSyncFTP_Base& backend) {
    QStringList names;
    if (backend.DirectoryListing)
        for (const TFTPListItem& item : backend.DirectoryListing->Items) names << item.FileName;
    return names;
}

// A stream whose reads fail, as a file locked by another program does.
class TFailingStream : public QIODevice {
public:
    // Opened at once, because QIODevice refuses reads on a closed device before they reach
    // readData.
    TFailingStream() { open(QIODevice::ReadOnly); }
    // The size and the random access make it look like an ordinary file of 5000 bytes until the
    // first read.
    qint64 size() const override { return 5000; }
    bool isSequential() const override { return false; }

protected:
    qint64 readData(char*, qint64) override {
        setErrorString(QStringLiteral("The process cannot access the file"));
        // QIODevice reports -1 as a failed read, while 0 would only mean that no data came.
        return -1;
    }
    qint64 writeData(const char*, qint64) override { return -1; }
};

}  // namespace

// Only the part from the first question mark on is mapped. "x:y/z?q?r" keeps its colon and slash
// but loses both question marks, while "a/b:c.txt" has none and passes unchanged.
TEST(FtpBackendRoutines, QueryCharactersBecomeLookAlikesAndBack) {
    struct Case {
        QString name, mapped;
    } cases[] = {
        {QStringLiteral("page.php?id=1/2:3"), QStringLiteral(u"page.php\u00BFid=1\u00B42\u00B73")},
        {QStringLiteral("a/b:c.txt"), QStringLiteral("a/b:c.txt")},
        {QStringLiteral("x:y/z?q?r"), QStringLiteral(u"x:y/z\u00BFq\u00BFr")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplaceQueryCharsWithLookAlikes(c.name), c.mapped) << c.name.toStdString();
        EXPECT_EQ(ReplaceLookAlikesWithQueryChars(c.mapped), c.name) << c.name.toStdString();
        // A look-alike takes two bytes in UTF-8 and one in Latin-1, so encoding and decoding need
        // the same flag for the bytes to come back.
        for (bool utf8 : {true, false}) {
            const QByteArray bytes = utf8 ? c.name.toUtf8() : c.name.toLatin1();
            const QByteArray encoded = EncodeQueryCharsInName(bytes, utf8);
            EXPECT_EQ(encoded, utf8 ? c.mapped.toUtf8() : c.mapped.toLatin1());
            EXPECT_EQ(DecodeQueryCharsInName(encoded, utf8), bytes);
        }
    }
    // The reverse leaves a name alone that never had a query part.
    EXPECT_EQ(ReplaceLookAlikesWithQueryChars(QStringLiteral("a/b:c")), QStringLiteral("a/b:c"));
}

TEST(FtpBackendRoutines, ListingLookupIgnoresCaseOnlyAfterMapping) {
    TFakeBackend backend;
    // The listings are optionals and start out empty, so each has to be created before items can
    // be added.
    backend.DirectoryListing.emplace();
    backend.DirectoryListing->Add().FileName = QStringLiteral("report.pdf");
    backend.DirectoryListing->Add().FileName = QStringLiteral(u"page.php\u00BFid=1");
    backend.AdditionalItems.emplace();
    backend.AdditionalItems->Add().FileName = QStringLiteral("extra.txt");
    // The last argument picks the one list that is searched: false the directory listing, true the
    // additional items. The wanted name is compared without regard to case and after mapping,
    // which is how "page.php?id=1" finds the entry stored with a look-alike.
    EXPECT_TRUE(backend.PresentInDirectoryListing(QStringLiteral("Report.PDF"), false));
    EXPECT_TRUE(backend.PresentInDirectoryListing(QStringLiteral("page.php?id=1"), false));
    EXPECT_FALSE(backend.PresentInDirectoryListing(QStringLiteral("extra.txt"), false));
    EXPECT_TRUE(backend.PresentInDirectoryListing(QStringLiteral("extra.txt"), true));
    EXPECT_FALSE(backend.PresentInDirectoryListing(QStringLiteral("report.pdf"), true));
}

TEST(FtpBackendRoutines, ColonHexAndTimesWithoutClock) {
    EXPECT_EQ(StringToColonHex(QByteArray("\x01\xAB\xff", 3)), QStringLiteral("01:ab:ff"));
    // A TDateTime counts days, with the time of day as its fraction, so 0.5 is noon and 0.7 about
    // 16:48.
    const TDateTime day = 40972;  // 2012-03-04
    EXPECT_FALSE(TimestampHasTime(DateOnlyTimestamp(day + 0.7)));
    EXPECT_EQ(std::trunc(DateOnlyTimestamp(day + 0.7)), day);
    EXPECT_TRUE(TimestampHasTime(day + 0.5));
    EXPECT_TRUE(TimestampHasTime(day));  // midnight is a time like any other
    // 999 milliseconds mark a stamp that has no clock time, whatever the rest of the fraction
    // says: this one reads 06:00:00.999. Midnight can therefore stay a real time.
    EXPECT_FALSE(TimestampHasTime(day + 999.0 / 86400000.0 + 0.25));
}

TEST(FtpBackendRoutines, GeneSixIsKnownByEitherFeatureList) {
    const QString one = QStringLiteral(
        "211-Extensions supported:\r\n AUTH TLS\r\n CLNT\r\n EPRT\r\n EPSV\r\n MDTM\r\n MLST type*;size*;created;modify*;\r\n"
        " PASV\r\n PBSZ\r\n PROT\r\n REST STREAM\r\n SIZE\r\n SSCN\r\n TVFS\r\n UTF8\r\n XCRC \"filename\" SP EP\r\n"
        " XMD5 \"filename\" SP EP\r\n211 End");
    EXPECT_TRUE(TdmSyncFTP_Base::IsGene6(one));
    QString two = QStringLiteral(
        "AUTH TLS\r\nCCC\r\nCLNT\r\nCPSV\r\nEPRT\r\nEPSV\r\nMDTM\r\nMFCT\r\nMFMT\r\nMLST type*;size*;create;modify*;\r\n"
        "MODE Z\r\nPASV\r\nPBSZ\r\nPROT\r\nREST STREAM\r\nSIZE\r\nSSCN\r\nTVFS\r\nUTF8\r\nXCRC \"filename\" SP EP\r\n"
        "XMD5 \"filename\" SP EP\r\nXSHA1 \"filename\" SP EP");
    EXPECT_TRUE(TdmSyncFTP_Base::IsGene6(two));
    // The match needs the whole list: one feature less and the server is no longer recognised. The
    // call to remove changes the string itself, so it comes after the positive check.
    EXPECT_FALSE(TdmSyncFTP_Base::IsGene6(two.remove(QStringLiteral("MODE Z\r\n"))));
    EXPECT_FALSE(TdmSyncFTP_Base::IsGene6(QStringLiteral("211-Features:\r\n MDTM\r\n SIZE\r\n211 End")));
}

TEST(FtpBackendDefaults, BaseAnswersAndDerivedQueries) {
    QTemporaryDir dir;
    // The settings have to be in place while the back-end is constructed, as it reads them then;
    // they can go straight afterwards.
    UseTestSettings(dir);
    TSizeOnlyBackend backend;
    DropTestSettings();
    backend.AddFile(QStringLiteral("/a.txt"), QByteArray(1234, 'x'), 40000.5);
    EXPECT_EQ(backend.FTPGetFileSize("/a.txt"), 1234);
    TDateTime stamp = 0;
    // Asked without the leading slash, yet it reaches the same file as the query above. The time
    // comes back through the second argument.
    EXPECT_EQ(backend.FTPGetSizeAndTimestamp("a.txt", stamp), 1234);
    EXPECT_EQ(stamp, 40000.5);
    EXPECT_FALSE(backend.FTPCanGetSize());
    EXPECT_TRUE(backend.FTPCanRename());
    EXPECT_FALSE(backend.FTPCanResume());
    EXPECT_EQ(backend.GetFreeSpace(), -1);
    EXPECT_EQ(backend.FTPCanSetTimestamp(), cstNot);
    EXPECT_TRUE(backend.FTPFoldersExplicitlyListed());
    EXPECT_TRUE(backend.DoVerifyUploadedFileSizes());
    EXPECT_FALSE(backend.FTPCanRenameFolders() || backend.FTPHandlesEncoding() || backend.FTPHasTrash() ||
                 backend.FTPCanHaveLeadingSpaces() || backend.FTPNeedQuestionmarksForSpaces() ||
                 backend.FTPShouldDeleteIncompleteUploads() || backend.ChDirVerifiesFolderExistence() ||
                 backend.SwitchPassiveMode() || backend.CanGetMD5());
    // The refusals come as false, not as exceptions, so a caller has to look at the result.
    EXPECT_FALSE(backend.FTPSetTimestamp("a.txt", 1, 1));
    int64_t size = 0;
    EXPECT_FALSE(backend.FTPCheckOneFileDirectly("a.txt", size, stamp, false));
    EXPECT_EQ(backend.FTPPathDelim, '/');
    EXPECT_EQ(backend.MinRecursionLevel, 0);
}

TEST(FtpBackendDefaults, MinRecursionLevelComesFromTheSettings) {
    // Text that is no number and empty text both end as level 0.
    for (const auto& [text, level] : {std::pair{"3", 3}, std::pair{"x", 0}, std::pair{"", 0}}) {
        QTemporaryDir dir;
        UseTestSettings(dir);
        WriteSetting(QStringLiteral("MinRecursionLevel"), QString::fromLatin1(text), QStringLiteral("Main"));
        TFakeBackend backend;
        // Dropped before the check, so the level can only come from what the constructor stored in
        // the back-end.
        DropTestSettings();
        EXPECT_EQ(backend.MinRecursionLevel, level) << text;
    }
}

TEST(FtpBackendDefaults, RecoverReconnectsOnlyWhenDisconnected) {
    TFakeBackend backend;
    // A new fake is not connected, so the first call connects, with 20000 as timeout, unattended
    // and not as the first connection of a job. The second finds the connection standing, and the
    // count stays at 1.
    backend.FTPRecover();
    EXPECT_EQ(backend.ConnectCalls, 1);
    EXPECT_EQ(backend.LastConnectTimeout, 20000u);
    EXPECT_TRUE(backend.LastConnectUnattended);
    EXPECT_FALSE(backend.LastConnectFirstInJob);
    backend.FTPRecover();
    EXPECT_EQ(backend.ConnectCalls, 1);
}

TEST(FtpBackendDefaults, ExceptionFamily) {
    // A try block ends in the first handler that fits, so one throw can show only one base class.
    // The exception is raised twice, once for each family it may belong to.
    const auto caughtAs = [](auto raise) {
        QStringList seen;
        try {
            raise();
        } catch (const EZQFTPError&) {
            seen << "EZQFTPError";
        } catch (const Exception&) {
            seen << "Exception";
        }
        try {
            // An exception outside the soft family ends in the empty handler below and adds
            // nothing to the list.
            raise();
        } catch (const SoftException&) {
            seen << "SoftException";
        } catch (const Exception&) {
        }
        return seen;
    };
    EXPECT_EQ(caughtAs([] { throw EZQFTPAccessDenied(QStringLiteral("denied")); }),
              (QStringList{"EZQFTPError", "SoftException"}));
    EXPECT_EQ(caughtAs([] { throw EZQFTPNotFound(QStringLiteral("gone")); }),
              (QStringList{"EZQFTPError", "SoftException"}));
    // Only the first try records something here: the type belongs neither to the FTP errors nor to
    // the soft ones.
    EXPECT_EQ(caughtAs([] { throw EZQUnusedException(QStringLiteral("unused")); }), QStringList{"Exception"});
}

TEST(FtpBackendDefaults, StatusProgressAndKnownFoldersGoToTheOwningWalker) {
    TFakeBackend backend;
    backend.NotifyFTPStatus(QStringLiteral("alone"), true);  // no walker: nothing happens
    backend.ClearKnownFoldersCache();
    // From here on the back-end has a walker to report to. The two calls above came too early, so
    // the checks below find one status and one clearing, not two.
    TRecordingWalker walker(&backend);
    backend.NotifyFTPStatus(QStringLiteral("Connecting"), true);
    backend.NotifyFTPWorkBegin(10, true);
    backend.NotifyFTPWork(500, 10, true);
    backend.ClearKnownFoldersCache();
    EXPECT_EQ(walker.Statuses, QStringList{"Connecting"});
    EXPECT_EQ(walker.FTPStatusText, QStringLiteral("Connecting"));
    EXPECT_TRUE(walker.FTPStatusChanged);
    EXPECT_EQ(walker.WorkBegins, QList<int64_t>{10});
    ASSERT_EQ(walker.Work.size(), 1);
    EXPECT_EQ(walker.Work[0], qMakePair(int64_t(500), int64_t(10)));
    EXPECT_EQ(walker.KnownFoldersCleared, 1);
}

TEST(FtpBackendSourceCheck, ReadsTheTailAndKeepsThePosition) {
    QByteArray data(150000, 'a');
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // The position stands for an upload that starts at byte 120000. The check reads elsewhere in
    // the stream and has to come back, or the transfer would begin at the wrong byte.
    buffer.seek(120000);
    TestReadSourceStream(buffer);
    EXPECT_EQ(buffer.pos(), 120000);
    QByteArray empty;
    QBuffer none(&empty);
    none.open(QIODevice::ReadOnly);
    // An empty source has no tail to read; that is no error, and the position stays 0.
    TestReadSourceStream(none);
    EXPECT_EQ(none.pos(), 0);
}

TEST(FtpBackendSourceCheck, AnUnreadableSourceIsRefusedBeforeTheUpload) {
    TFakeBackend backend;
    TFailingStream stream;
    try {
        backend.FTPPut(stream, nullptr, nullptr, "/up.bin", 5000, 0, nullptr);
        // Reached only when FTPPut returns normally, which would otherwise let the test pass
        // without its message check.
        FAIL() << "no exception";
    } catch (const EZQFTPAccessDenied& e) {
        // The text after the colon is the stream's own error string, so the user learns why the
        // read failed.
        EXPECT_EQ(e.Message(), QStringLiteral("CANNOT OPEN SOURCE FILE: The process cannot access the file"));
    }
    // Neither an upload nor a file was recorded, so the source was tested before anything went to
    // the server.
    EXPECT_TRUE(backend.Uploads.isEmpty());
    EXPECT_FALSE(backend.Tree.count(QStringLiteral("/up.bin")));
}

// ---- Raw listings into items.

TEST(FtpListingProcessing, LeadingDotLinesOfANameOnlyListingAreDropped) {
    TFakeBackend backend;
    backend.FListParserClass = lpkUnix;
    // The empty line and the two dot lines come before the first real entry and must not reach the
    // Unix parser as items.
    backend.ProcessDirList(QStringLiteral("\r\n.\r\n..\r\n-rw-r--r-- 1 u g 5 Mar  4  2012 a.txt\r\n"),
                           backend.DirectoryListing, false, false, QString(), QString());
    EXPECT_EQ(Names(backend), QStringList{"a.txt"});
    // Only dot lines: nothing is parsed, the listing is empty but exists.
    backend.ProcessDirList(QStringLiteral(".\r\n..\r\n"), backend.DirectoryListing, false, false, QString(), QString());
    // Checked apart from the count, because a missing listing would mean that no listing was made
    // at all.
    ASSERT_TRUE(backend.DirectoryListing);
    EXPECT_EQ(backend.DirectoryListing->Count(), 0);
}

TEST(FtpListingProcessing, RecursiveNamesLoseTheListedBase) {
    TFakeBackend backend;
    backend.ProbablyRecursive = true;
    // The base is compared without regard to case: "/HOME/u/site/sub/deep.txt" still loses it and
    // becomes "sub/deep.txt". A file directly in the base keeps just its name.
    backend.DirListingBase = "/home/u/site";
    // The capture has to be open before the listing is processed, as the lines are logged on the
    // way.
    TProtocolCapture log;
    backend.ProcessDirList(QStringLiteral("/home/u/site:\r\n-rw-r--r-- 1 u g 5 Mar  4  2012 top.txt\r\n\r\n"
                                          "/HOME/u/site/sub:\r\n-rw-r--r-- 1 u g 7 Mar  4  2012 deep.txt\r\n"),
                           backend.DirectoryListing, false, false, QString(), QString());
    EXPECT_TRUE(backend.RecursiveListingDetected);
    EXPECT_EQ(Names(backend), (QStringList{"top.txt", "sub/deep.txt"}));
    // Text() closes the log before it reads the file, so it is called once all processing is done.
    const QString text = log.Text();
    EXPECT_TRUE(text.contains(QStringLiteral("Stripping base path \"/home/u/site\" from /HOME/u/site/sub/deep.txt")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("     -> Result: sub/deep.txt")));
    EXPECT_TRUE(text.contains(QStringLiteral("Item found: sub/deep.txt, type 1")));
}

TEST(FtpListingProcessing, SubfolderIsPrependedToItemsAndMissedFolders) {
    TFakeBackend backend;
    backend.ProbablyRecursive = true;
    // The header ".:" stands for the listed folder itself, so its items get only the prefix
    // "sub/". The path "./locked" in the error line is turned into "sub/locked" the same way, to
    // match the item of that name.
    backend.ProcessDirList(QStringLiteral(".:\r\n-rw-r--r-- 1 u g 5 Mar  4  2012 a.txt\r\n"
                                          "drwxr-xr-x 2 u g 4096 Mar  4  2012 locked\r\n\r\n"
                                          "ls: cannot open directory './locked': Permission denied\r\n"),
                           backend.DirectoryListing, false, true, QStringLiteral("sub"), QString());
    EXPECT_EQ(Names(backend), (QStringList{"sub/a.txt", "sub/locked"}));
    ASSERT_EQ(backend.DirectoryListing->MissedFolders.size(), 1u);
    EXPECT_EQ(backend.DirectoryListing->MissedFolders[0].Folder, QStringLiteral("sub/locked"));
    // A folder refused for lack of permission is noted as missed, but without the error mark.
    EXPECT_FALSE(backend.DirectoryListing->MissedFolders[0].Error);
}

TEST(FtpListingProcessing, VmsNamesLoseTheirEscapes) {
    TFakeBackend backend;
    backend.FListParserClass = lpkVMS;
    backend.FDirFormat = QStringLiteral("VMS");
    // In a VMS name "^." is an escaped dot, as the plain dot separates name and type, and ";1" is
    // the file's version.
    backend.ProcessDirList(QStringLiteral("Directory DISK$USER:[ME]\r\n\r\n"
                                          "REPORT^.FINAL.TXT;1   12/24   4-MAR-2012 05:06:07  [GROUP,ME]  (RWED,RWED,RE,)\r\n"
                                          "PLAIN.TXT;3   1/3   4-MAR-2012 05:06:07  [GROUP,ME]  (RWED,RWED,RE,)\r\n\r\n"
                                          "Total of 2 files, 13/27 blocks.\r\n"),
                           backend.DirectoryListing, false, false, QString(), QString());
    const QStringList names = Names(backend);
    // Both forms are accepted, with and without the version, since this test is only about the
    // escapes.
    EXPECT_TRUE(names.contains(QStringLiteral("REPORT.FINAL.TXT;1")) || names.contains(QStringLiteral("REPORT.FINAL.TXT")))
        << names.join(u',').toStdString();
    for (const QString& name : names) EXPECT_FALSE(name.contains(QStringLiteral("^."))) << name.toStdString();
}

TEST(FtpListingProcessing, NamesThatLeaveTheFolderAreNoItems) {
    // Whatever the server sends, no item may name a path outside the listed folder.
    TFakeBackend backend;
    backend.FListParserClass = lpkUnix;
    // The ".." here is a full entry after a valid one, so the dropping of leading dot lines does
    // not catch it; the name itself has to be refused.
    backend.ProcessDirList(QStringLiteral("-rw-r--r-- 1 u g 5 Mar  4  2012 ok.txt\r\n"
                                          "-rw-r--r-- 1 u g 5 Mar  4  2012 ..\r\n"
                                          "-rw-r--r-- 1 u g 5 Mar  4  2012 ../../etc/passwd\r\n"),
                           backend.DirectoryListing, false, false, QString(), QString());
    EXPECT_EQ(Names(backend), QStringList{"ok.txt"});
    // In a recursive listing a name the base did not cover stays absolute and is dropped too.
    backend.ProbablyRecursive = true;
    backend.DirListingBase = "/srv/site";
    backend.ProcessDirList(QStringLiteral("/srv/site:\r\n-rw-r--r-- 1 u g 5 Mar  4  2012 in.txt\r\n\r\n"
                                          "/etc:\r\n-rw-r--r-- 1 u g 5 Mar  4  2012 passwd\r\n"),
                           backend.DirectoryListing, false, false, QString(), QString());
    // "/srv/site/in.txt" loses the base, while "/etc/passwd" does not start with it. "ok.txt" is
    // gone as well: each call replaces the listing instead of adding to it.
    EXPECT_EQ(Names(backend), QStringList{"in.txt"});
}
