// The SSH shell back-end (scp and base64 transfers) against the test's sshd: the prompt marker,
// listings of awkward names, the commands of base64 uploads, time stamps, failures that must not
// pass as success, and names that must never act as shell syntax.
#include "backends/fake_backend.h"
#include "backends/ssh_test_support.h"
#include "test_protocol_capture.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <map>

namespace {

using namespace sshtests;

// The lines of the protocol log that carry a command or its input.
QStringList CommandLines(const QString& Log, const QString& Marker) {
    // The text is kept from behind the first Marker in a line, with outer spaces and a trailing CR
    // trimmed. Order and repeats are preserved, so a test can compare the exact sequence of
    // commands sent.
    QStringList lines;
    for (const QString& line : Log.split(u'\n'))
        if (line.contains(Marker)) lines << line.mid(line.indexOf(Marker) + Marker.size()).trimmed();
    return lines;
}

// Method 11 (scp) and 12 (base64).
class SshShell : public ::testing::TestWithParam<bool> {
protected:
    // Each test starts with a fresh folder and its own connection. GetParam() picks the transfer:
    // true is scp, false is base64. The server check comes first because a failed ASSERT leaves
    // SetUp before anything tries to connect.
    void SetUp() override {
        ASSERT_TRUE(Server().Ready());
        folder_ = NewFolder(false);
        backend_ = Connected<TdmSyncFTP_SSH>(TLogon{}, folder_, GetParam());
        walker_ = std::make_unique<TRecordingWalker>(backend_.get());
    }
    QString Local(const QString& Name) const { return QDir(folder_).filePath(Name); }
    QByteArray Remote(const QByteArray& Name) const { return folder_.toUtf8() + "/" + Name; }
    // Data is taken by value because QBuffer needs a modifiable array to point at. Errors from
    // FTPPut pass through to the test, which catches them where a failure is expected.
    void Put(const QByteArray& Name, QByteArray Data) {
        QBuffer source(&Data);
        source.open(QIODevice::ReadOnly);
        backend_->FTPPut(source, nullptr, nullptr, Remote(Name), Data.size(), 0, nullptr);
    }
    QByteArray Get(const QByteArray& Name) {
        QByteArray data;
        QBuffer target(&data);
        target.open(QIODevice::WriteOnly);
        backend_->FTPGet(Remote(Name), target, false);
        return data;
    }

    // The walker holds a plain pointer to the back-end. Members are destroyed in reverse order of
    // declaration, so walker_ must stay below backend_ to go first.
    QString folder_;
    std::unique_ptr<TdmSyncFTP_SSH> backend_;
    std::unique_ptr<TRecordingWalker> walker_;
};

TEST_P(SshShell, ThePromptIsTheMarkerAndCommandsComeBackClean) {
    EXPECT_EQ(backend_->ShellPrompt, QByteArray("EotGdjqdn098$"));
    EXPECT_EQ(backend_->FTPRetrieveCurrentDir(), folder_.toUtf8());
    // The inner line break depends on the method: CR LF with scp, a bare LF with base64. In both,
    // the final line break and the prompt marker must be gone from the result.
    EXPECT_EQ(backend_->Command("echo one; echo two"), GetParam() ? QByteArray("one\ntwo") : QByteArray("one\r\ntwo"));
}

TEST_P(SshShell, ListingsNameAwkwardFilesAsTheyAre) {
    // A space, a quote and a letter that takes two bytes in UTF-8: splitting at blanks,
    // shell-style quoting in the listing or a wrong decoding would each change a name.
    const QStringList names{QStringLiteral("a b"), QStringLiteral("it's"), QStringLiteral("\u00fc.txt")};
    for (const QString& name : names) WriteLocal(Local(name), name.toUtf8());
    backend_->FTPListDirectory("", 0, true, false, false);
    QStringList listed;
    for (const TFTPListItem& item : backend_->FTPDirectoryListing()->Items) listed << item.FileName;
    // The order in which ls prints depends on the locale, so both sides are sorted before they are
    // compared.
    listed.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(listed, expected);
}

// The shell function defined here lives in the session, so the back-end's own ls commands meet it.
// The first form fails in the function, the second in the real ls, and the third succeeds;
// "command ls" keeps the function from calling itself.
TEST_P(SshShell, AnLsWithoutFullIsoTimesFallsBackToThePlainForm) {
    WriteLocal(Local(QStringLiteral("one.txt")), "1");
    WriteLocal(Local(QStringLiteral("two.txt")), "22");
    // An ls that knows no --time-style; GNU ls then also refuses -T without its argument.
    backend_->Command("ls() { case \"$2\" in --time-style*) echo \"ls: unrecognized option '$2'\"; return 2;; esac; "
                      "command ls \"$@\"; }");
    // The capture starts after the function has been defined, so the log holds just the commands
    // of the listing.
    TProtocolCapture capture;
    backend_->FTPListDirectory("a!b", 0, true, false, false);
    const QStringList commands = CommandLines(capture.Text(), QStringLiteral(" Running SSH command: "));
    // The name "a!b" appears in none of the three commands, and the result below is the whole
    // folder.
    EXPECT_EQ(commands, (QStringList{QStringLiteral("ls -al --time-style=full-iso"), QStringLiteral("ls -alT"),
                                     QStringLiteral("ls -al")}));
    std::map<QString, int64_t> sizes;
    for (const TFTPListItem& item : backend_->FTPDirectoryListing()->Items) sizes[item.FileName] = item.Size;
    EXPECT_EQ(sizes, (std::map<QString, int64_t>{{QStringLiteral("one.txt"), 1}, {QStringLiteral("two.txt"), 2}}));
}

TEST_P(SshShell, AnEmptyFolderListsAsEmpty) {
    backend_->FTPListDirectory("", 0, true, false, false);
    EXPECT_EQ(backend_->FTPDirectoryListing()->Count(), 0);
    // An empty listing must count as a valid answer, not as a failed command.
    EXPECT_FALSE(backend_->SSHDirectFailed);
}

TEST_P(SshShell, ATimeIsSetWithTouch) {
    WriteLocal(Local(QStringLiteral("t.txt")), "t");
    // touch -t reads its digits in the shell's time zone. Without UTC here, the file's time would
    // be off by the server's offset from the UTC value in the test.
    backend_->Command("export TZ=UTC");
    const QDateTime when(QDate(2012, 3, 4), QTime(5, 6, 7), Qt::UTC);
    TProtocolCapture capture;
    EXPECT_TRUE(backend_->FTPSetTimestamp(Remote("t.txt"), DateTimeToFileTimeSafe(QDateTimeToDateTime(when)), 0));
    EXPECT_TRUE(capture.Text().contains(QStringLiteral("touch -t 201203040506.07 -- '") + QString::fromUtf8(Remote("t.txt")) +
                                        u'\''));
    // 1330837567 is 2012-03-04 05:06:07 UTC in seconds: 15403 days of 86400 seconds plus 18367
    // seconds. Reading the file itself shows that the command took effect and was not merely sent.
    EXPECT_EQ(QFileInfo(Local(QStringLiteral("t.txt"))).lastModified().toSecsSinceEpoch(), 1330837567);
}

TEST_P(SshShell, ChangingIntoAMissingFolderRaisesTheShellsText) {
    try {
        backend_->FTPChangeDir(Remote("missing"));
        ADD_FAILURE() << "cd into a missing folder passed";
    } catch (const EZQFTPError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("No such file or directory"))) << e.Message().toStdString();
    }
    // The remembered folder must change only after cd has succeeded; otherwise later relative
    // names would be resolved against a folder the shell never entered.
    EXPECT_EQ(backend_->FTPCurrentDir, folder_.toUtf8());
}

TEST_P(SshShell, DownloadsHoldExactlyTheFilesBytes) {
    // All 256 byte values repeated 40 times plus a 5-byte tail make 10245 bytes. The tail has CR
    // LF, two end-of-transmission bytes and a final newline, which terminal handling or trimming
    // of output could change or drop.
    QByteArray all;
    for (int i = 0; i < 256; ++i) all += char(i);
    all = all.repeated(40) + "\r\n\x04\x04\n";
    WriteLocal(Local(QStringLiteral("bin")), all);
    WriteLocal(Local(QStringLiteral("empty")), QByteArray());
    EXPECT_EQ(Get("bin"), all);
    EXPECT_EQ(Get("empty"), QByteArray());
    // The session still works after a transfer.
    EXPECT_EQ(backend_->FTPRetrieveCurrentDir(), folder_.toUtf8());
}

TEST_P(SshShell, DownloadsOfAMissingFileRaiseAndWriteNothing) {
    QByteArray data;
    QBuffer target(&data);
    target.open(QIODevice::WriteOnly);
    EXPECT_THROW(backend_->FTPGet(Remote("nothing here"), target, false), EZQFTPError);
    // The server's error text must end in the exception and not in the target, where it would look
    // like file content.
    EXPECT_TRUE(data.isEmpty()) << data.constData();
    EXPECT_EQ(backend_->FTPRetrieveCurrentDir(), folder_.toUtf8());
}

TEST_P(SshShell, ATargetThatCannotBeWrittenRaises) {
    WriteLocal(Local(QStringLiteral("f")), "content");
    QByteArray data;
    QBuffer target(&data);
    // A QBuffer opened for reading refuses writes. The remote file exists, so the failure comes
    // from the local side alone, and the session must still answer afterwards.
    target.open(QIODevice::ReadOnly);
    EXPECT_THROW(backend_->FTPGet(Remote("f"), target, false), EZQFTPError);
    EXPECT_EQ(backend_->FTPRetrieveCurrentDir(), folder_.toUtf8());
}

TEST_P(SshShell, UploadsArriveWhole) {
    // The sizes surround the 2048-byte chunk of base64 uploads: nothing, one byte, exactly one
    // chunk, one byte more, and a long file. 70001 bytes are 34 full chunks and 369 bytes.
    for (const int size : {0, 1, 2048, 2049, 70001}) {
        const QByteArray data = QByteArray(size, 'z') + QByteArray();
        QByteArray varied = data;
        // The factor 7 is odd, so 256 consecutive bytes run through all byte values, and adding
        // the size shifts the pattern. For size 2049 the first bytes are 1, 8 and 15.
        for (int i = 0; i < varied.size(); ++i) varied[i] = char(i * 7 + size);
        const QByteArray name = "up" + QByteArray::number(size);
        Put(name, varied);
        EXPECT_EQ(ReadLocal(Local(QString::fromUtf8(name))), varied) << size;
        // This states separately that the upload of 0 bytes creates a file.
        EXPECT_TRUE(QFileInfo::exists(Local(QString::fromUtf8(name)))) << size;
    }
}

TEST_P(SshShell, AnUploadIntoAMissingFolderRaisesAndTheSessionGoesOn) {
    try {
        Put("missing/f.txt", "data");
        ADD_FAILURE() << "an upload into a missing folder passed";
    } catch (const EZQFTPError& e) {
        // The server's own words: scp and the shell word it differently.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("missing"))) << e.Message().toStdString();
    }
    // The failed upload must not create the folder on its own. The next upload uses the same
    // back-end, so leftovers of the failure in the session would show there.
    EXPECT_FALSE(QFileInfo::exists(Local(QStringLiteral("missing"))));
    Put("after.txt", "after");
    EXPECT_EQ(ReadLocal(Local(QStringLiteral("after.txt"))), QByteArray("after"));
}

TEST_P(SshShell, DeletingAStarNameDeletesOnlyThatFile) {
    // As a pattern, "a*b.txt" matches all three names, since the star also stands for nothing in
    // "ab.txt". An unquoted name would therefore delete the other two as well.
    for (const char* name : {"a*b.txt", "aXb.txt", "ab.txt"}) WriteLocal(Local(QString::fromUtf8(name)), name);
    backend_->FTPDelete(Remote("a*b.txt"));
    EXPECT_FALSE(QFileInfo::exists(Local(QStringLiteral("a*b.txt"))));
    EXPECT_TRUE(QFileInfo::exists(Local(QStringLiteral("aXb.txt"))));
    EXPECT_TRUE(QFileInfo::exists(Local(QStringLiteral("ab.txt"))));
}

TEST_P(SshShell, ARedirectionInANameIsJustAName) {
    Put("x>y", "data");
    EXPECT_EQ(ReadLocal(Local(QStringLiteral("x>y"))), QByteArray("data"));
    // Unquoted, "x>y" would send output to a file "y".
    EXPECT_FALSE(QFileInfo::exists(Local(QStringLiteral("y"))));
    // If the shell expanded the new name, it would run touch and leave a file "z" behind. The
    // rename must instead produce a file whose name is that text.
    backend_->FTPRename(Remote("x>y"), Remote("$(touch z)"), nullptr, nullptr);
    EXPECT_FALSE(QFileInfo::exists(Local(QStringLiteral("z"))));
    EXPECT_EQ(ReadLocal(Local(QStringLiteral("$(touch z)"))), QByteArray("data"));
}

// Names a shell or a command could take for something else: each is put, listed alone and in
// its folder, fetched, stamped, renamed, deleted, and made and removed as a folder, and every
// step reaches exactly that item.
TEST_P(SshShell, NamesThatLookLikeOptionsOrShellSyntaxAreJustNames) {
    const QByteArray names[] = {"-x", "--help", "-rf", "a b", "a'b", "$(x)", "a;b"};
    // A file "x" the option-like names must not touch.
    WriteLocal(Local(QStringLiteral("x")), "keep");
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.constData());
        const QString local = Local(QString::fromUtf8(name));
        const QByteArray data = "data of " + name;
        Put(name, data);
        EXPECT_EQ(ReadLocal(local), data);

        // The name is given without its folder, so one such as "-x" would reach ls as an option
        // unless it is guarded. With a full path the leading dash could do no harm.
        backend_->FTPListDirectory(name, 0, true, false, false);
        ASSERT_NE(backend_->FTPDirectoryListing(), nullptr);
        QStringList listed;
        for (const TFTPListItem& item : backend_->FTPDirectoryListing()->Items) {
            listed << item.FileName;
            if (item.FileName == QString::fromUtf8(name)) {
                EXPECT_EQ(item.Size, data.size());
            }
        }
        // Exactly one entry with the bare name: a guard such as a "./" prefix must not show up in
        // the listing, and no other file may appear.
        EXPECT_EQ(listed, QStringList{QString::fromUtf8(name)});

        EXPECT_EQ(Get(name), data);
        const QDateTime when(QDate(2015, 6, 7), QTime(8, 9, 10), Qt::UTC);
        backend_->Command("export TZ=UTC");
        EXPECT_TRUE(backend_->FTPSetTimestamp(Remote(name), DateTimeToFileTimeSafe(QDateTimeToDateTime(when)), 0));
        EXPECT_EQ(QFileInfo(local).lastModified().toSecsSinceEpoch(), when.toSecsSinceEpoch());

        backend_->FTPRename(Remote(name), Remote(name + ".moved"), nullptr, nullptr);
        EXPECT_FALSE(QFileInfo::exists(local));
        EXPECT_EQ(ReadLocal(local + QStringLiteral(".moved")), data);
        backend_->FTPDelete(Remote(name + ".moved"));
        EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral(".moved")));

        // The file has been renamed and deleted by now, so the same name is free to be used for a
        // folder.
        backend_->FTPMakeDir(Remote(name));
        EXPECT_TRUE(QFileInfo(local).isDir());
        backend_->FTPRemoveDir(Remote(name));
        EXPECT_FALSE(QFileInfo::exists(local));
    }
    EXPECT_EQ(ReadLocal(Local(QStringLiteral("x"))), QByteArray("keep"));
    // Hidden entries are included, so a stray file made by a misread name would be found too. Only
    // the bystander "x" may remain.
    EXPECT_EQ(QDir(folder_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"x"});
    // The current folder named by a relative path: a name that begins with "-" is no option of cd.
    QDir(folder_).mkdir(QStringLiteral("-sub"));
    backend_->FTPChangeDir("-sub");
    EXPECT_EQ(backend_->FTPRetrieveCurrentDir(), folder_.toUtf8() + "/-sub");
}

// A folder of such names listed whole, as the walker lists a side.
TEST_P(SshShell, AFolderOfOptionLikeNamesListsWhole) {
    const QStringList names{QStringLiteral("-x"), QStringLiteral("--help"), QStringLiteral("-rf"), QStringLiteral("a b"),
                            QStringLiteral("a'b"), QStringLiteral("$(x)"), QStringLiteral("a;b")};
    for (const QString& name : names) WriteLocal(Local(name), name.toUtf8());
    backend_->FTPListDirectory("", 0, true, false, true);
    std::map<QString, int64_t> listed;
    for (const TFTPListItem& item : backend_->FTPDirectoryListing()->Items) listed[item.FileName] = item.Size;
    std::map<QString, int64_t> expected;
    // Each file contains its own name, so its size is the name's length in bytes, such as 3 for
    // "-rf" and 6 for "--help". A size attached to the wrong name can thus be noticed.
    for (const QString& name : names) expected[name] = name.toUtf8().size();
    EXPECT_EQ(listed, expected);
}

TEST_P(SshShell, AControlCharacterInANameStopsBeforeAnythingIsSent) {
    WriteLocal(Local(QStringLiteral("a")), "a");
    TProtocolCapture capture;
    // Sent unquoted, the line break would end the first command and make "rm a" a second one,
    // which would delete the file created above. The name must be refused before a command reaches
    // the log.
    EXPECT_THROW(backend_->FTPDelete(Remote("a\nrm a")), EZQFTPError);
    EXPECT_FALSE(capture.Text().contains(QStringLiteral("SSH COMMAND")));
    EXPECT_TRUE(QFileInfo::exists(Local(QStringLiteral("a"))));
}

INSTANTIATE_TEST_SUITE_P(ScpAndBase64, SshShell, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Scp" : "Base64"; });

// ---- Base64 uploads, command by command.

class SshBase64Upload : public SshShell {};

TEST_P(SshBase64Upload, ChunksOf2048Bytes) {
    struct TCase {
        int Size;
        QStringList Commands;  // the upload's commands, without the path
        QString LastInput;     // the base64 text of the last chunk
    };
    // An empty file has no chunk to send, so touch creates it. 2048 bytes fit one chunk and must
    // not cause an empty second one. 2049 bytes leave one zero byte, encoded as "AA==", which is
    // appended with ">>" because ">" would overwrite the first chunk.
    const TCase cases[] = {
        {0, {QStringLiteral("touch --")}, QString()},
        {2048, {QStringLiteral("base64 -d >")}, QString()},
        {2049, {QStringLiteral("base64 -d >"), QStringLiteral("base64 -d >>")}, QStringLiteral("AA==")},
    };
    for (const TCase& c : cases) {
        const QByteArray name = "chunk" + QByteArray::number(c.Size);
        // The path is built by the back-end itself, so it has the same form as in the logged
        // commands. It can then select the upload's lines and be cut from their ends.
        const QByteArray path = backend_->MakeFullPath(Remote(name), true);
        TProtocolCapture capture;
        Put(name, QByteArray(c.Size, '\0'));
        const QString log = capture.Text();
        QStringList commands;
        for (const QString& line : CommandLines(log, QStringLiteral(" SSH COMMAND: ")))
            if (line.endsWith(QString::fromUtf8(path))) commands << line.left(line.size() - path.size()).trimmed();
        QStringList expected;
        for (const QString& command : c.Commands) expected << command;
        EXPECT_EQ(commands, expected) << c.Size;
        if (!c.LastInput.isEmpty()) {
            const QStringList inputs = CommandLines(log, QStringLiteral(" SSH StdIn: "));
            ASSERT_FALSE(inputs.isEmpty());
            EXPECT_TRUE(inputs.last().startsWith(c.LastInput)) << inputs.last().toStdString();
        }
        EXPECT_EQ(ReadLocal(Local(QString::fromUtf8(name))), QByteArray(c.Size, '\0')) << c.Size;
    }
}

TEST_P(SshBase64Upload, AnAbortAfterTheFirstOfThreeChunksRaises) {
    // Chunks are counted from 0, and the callback runs after a chunk has gone out. The abort
    // therefore falls between the first and second of three chunks.
    backend_->OnChunkSent = [this](int chunk) {
        if (chunk == 0) backend_->FTPAbort();
    };
    try {
        Put("aborted", QByteArray(3 * 2048, 'q'));
        ADD_FAILURE() << "an aborted upload ended quietly";
    } catch (const EZQFTPCanceled& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Operation Canceled"));
    }
    // The first chunk stays on the server after the abort, and neither of the other two is added.
    EXPECT_EQ(ReadLocal(Local(QStringLiteral("aborted"))).size(), 2048);
}

TEST_P(SshBase64Upload, InvalidInputStartsTheUploadAgainFromItsFirstChunk) {
    QByteArray data(2049, '\0');
    // The pattern repeats every 251 bytes, which does not divide 2048. The single byte of the
    // second chunk is 2048 % 251 = 40, while the file starts with 0, so a repeated or misplaced
    // chunk changes the content.
    for (int i = 0; i < data.size(); ++i) data[i] = char(i % 251);
    bool broken = false;
    backend_->OnChunkSent = [&](int chunk) {
        // The second chunk meets a decoder that refuses its text; a new session has the real one.
        if (chunk == 0 && !broken) {
            // The flag lets the first chunk of the second attempt pass without installing the
            // refusing decoder again; otherwise the retry would fail as well. The function's cat
            // swallows the chunk's text, so the shell does not run it as commands.
            broken = true;
            backend_->Command("base64() { cat >/dev/null; echo 'base64: invalid input' >&2; return 1; }");
        }
    };
    TProtocolCapture capture;
    Put("again.bin", data);
    const QByteArray path = backend_->MakeFullPath(Remote("again.bin"), true);
    QStringList commands;
    for (const QString& line : CommandLines(capture.Text(), QStringLiteral(" SSH COMMAND: ")))
        if (line.startsWith(QStringLiteral("base64 -d"))) commands << line.left(line.size() - path.size()).trimmed();
    // The retry must begin with ">", which empties the file. Beginning with ">>" would keep the
    // 2048 bytes of the first attempt and give 4097 bytes instead of 2049.
    EXPECT_EQ(commands, (QStringList{QStringLiteral("base64 -d >"), QStringLiteral("base64 -d >>"),
                                     QStringLiteral("base64 -d >"), QStringLiteral("base64 -d >>")}));
    EXPECT_EQ(ReadLocal(Local(QStringLiteral("again.bin"))), data);
}

// These tests check base64 commands, so the inherited fixture runs with false only.
INSTANTIATE_TEST_SUITE_P(Base64, SshBase64Upload, ::testing::Values(false));

class SshScpDownload : public SshShell {};

TEST_P(SshScpDownload, TheStartByteWaitsUntilTheShellHasReadTheCommand) {
    Put("late", "data of late");
    // The shell is still running an earlier line when the download's command comes, so it then reads
    // the command and anything sent behind it from the raw terminal in one go.
    const char earlier[] = "sleep 1\n";
    // Writing straight to the channel returns without waiting for the sleep to end, which Command
    // would not allow. The terminating zero of the array is left out of the count.
    ASSERT_EQ(ssh_channel_write(backend_->ShellChannel, earlier, sizeof earlier - 1), int(sizeof earlier - 1));
    QByteArray data;
    QBuffer target(&data);
    target.open(QIODevice::WriteOnly);
    QByteArray output;
    // In this mode scp waits for a zero byte before it sends the file. If the shell read that byte
    // along with the command, scp would never receive it and the download would stall.
    backend_->RunCommand("scp -fq " + backend_->MakeFullPath(Remote("late"), true), 20000, false, QByteArray(),
                         nullptr, &target, false, false, output);
    EXPECT_EQ(data, QByteArray("data of late"));
    // The earlier line's output and prompt must not be left over, or this answer would be mixed up
    // with them.
    EXPECT_EQ(backend_->Command("echo after"), QByteArray("after"));
    EXPECT_EQ(Get("late"), QByteArray("data of late"));
}

INSTANTIATE_TEST_SUITE_P(Scp, SshScpDownload, ::testing::Values(true));

TEST(SshBase64Text, OnlyStrictBase64Decodes) {
    EXPECT_EQ(DecodeBase64Strictly("aGVsbG8=\r\n"), std::optional<QByteArray>("hello"));
    // Empty text decodes to an empty array, which differs from no value: an empty file is a
    // success.
    EXPECT_EQ(DecodeBase64Strictly(""), std::optional<QByteArray>(QByteArray()));
    // An error message printed in place of the data must be refused rather than decoded into junk
    // bytes.
    EXPECT_FALSE(DecodeBase64Strictly("base64: /x: No such file or directory"));
    // Seven characters lack their padding, though a lenient decoder would still give "hello". The
    // next text has the right length of eight but a "=" in the middle.
    EXPECT_FALSE(DecodeBase64Strictly("aGVsbG8"));
    EXPECT_FALSE(DecodeBase64Strictly("aG=sbG8="));
}

}  // namespace
