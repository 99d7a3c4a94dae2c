/*
 * Asks a server whether a newer build exists and, once the user agrees, downloads its installer
 * and starts it. DoCheckForUpdate fetches a small text file through fetchInfo, reads its lines by
 * position and passes address, file name and digest to UpdateSoftware. That method writes the
 * download into a new folder and starts it only after its SHA-256 matches. Message handling,
 * sleeping and starting the installer go through function members that the constructor fills, so a
 * caller can replace them before a check.
 */
#include "app/program_update.h"

#include "app/autostart.h"
#include "app/sync_main.h"
#include "filesystem/path_variables.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/date_time.h"
#include "foundation/message_helpers.h"
#include "foundation/program_texts.h"
#include "foundation/question_host.h"
#include "foundation/shell_execute.h"
#include "platform/http_send.h"
#include "platform/os_error.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts requests including the first one, so there are at most five repeats.
constexpr int kMaxAttempts = 6;
// An information file is a few lines; a server that sends more is not read to the end.
constexpr int64_t kMaxInfoBytes = 1 << 20;

bool isHttps(const QString& Address) {
    const QUrl url(Address.trimmed());
    return url.isValid() && url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

// SHA-256 gives 32 bytes, which is 64 hex digits. Either letter case passes, as the digest is
// lowered before it is compared.
bool isSha256Hex(const QByteArray& Text) {
    if (Text.size() != 64) return false;
    for (char c : Text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The progress dialog's phase ends on every way out.
struct TProgressPhase {
    // Null when there is no progress dialog; the destructor then has nothing to stop.
    TFProgress* Progress;
    ~TProgressPhase() {
        if (Progress) Progress->Stop();
    }
};

}  // namespace

TSoftwareUpdate::TSoftwareUpdate() {
    InfoURL = UpdateCheckURL;
    PumpMessages = [] { QCoreApplication::processEvents(); };
    Sleep = [](int Ms) { QThread::msleep(Ms); };
    // Error is filled only when the start fails, and the OS error is read straight after the call,
    // before other work can replace it.
    StartInstaller = [](const QString& File, const QStringList& Args, QString& Error) {
        const intptr_t handle = ShellExecuteProcess(File, Args.join(u' '), true, false, false);
        if (handle == NoProcessHandle) {
            Error = SysErrorMessageText(true, GetLastOSError());
            return false;
        }
        return true;
    };
}

QString TSoftwareUpdate::CABundle() {
    const QString bundle = QFileInfo(ProgramFilePath()).dir().filePath(QStringLiteral("cacert.pem"));
    return QFileInfo(bundle).isFile() ? bundle : QString();
}

// Only the part after the last slash of either kind is kept, so "..\a/setup.exe" gives
// "setup.exe". A name that ends in a slash leaves nothing and becomes "update", as do "." and
// "..".
QString TSoftwareUpdate::SafeDownloadName(const QString& Line4) {
    QString name = Line4.trimmed();
    const int cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    if (cut >= 0) name = name.mid(cut + 1);
    name = name.trimmed();
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) name = QStringLiteral("update");
    return name;
}

// Empty lines in the middle are kept, because callers find values by line position.
// "a\r\n\r\nb\r\n" gives "a", "" and "b". Empty input gives one empty line, not an empty list.
QStringList TSoftwareUpdate::InfoLines(const QByteArray& Text) {
    QStringList lines = QString::fromUtf8(Text).split(u'\n');
    for (QString& l : lines)
        if (l.endsWith(u'\r')) l.chop(1);
    // A final line end starts no line of its own.
    if (!lines.isEmpty() && lines.last().isEmpty() && Text.endsWith('\n')) lines.removeLast();
    return lines;
}

// The commas on both sides keep build 5 from matching inside 15. The line must therefore start and
// end with a comma: ",12,15," names both builds, while "12,15" names neither.
bool TSoftwareUpdate::BuildMustUpdate(const QString& Line2, int Build) {
    return Line2.contains(u',' + QString::number(Build) + u',');
}

// True means the caller may try again. Messages are handled on both sides of the pause, as the
// thread does nothing else meanwhile.
bool TSoftwareUpdate::HandleSocketError(int Code) {
    if (Code != 10053 && Code != 10054 && Code != 10038) return false;
    PumpMessages();
    Sleep(100);
    PumpMessages();
    return true;
}

bool TSoftwareUpdate::fetchInfo(QByteArray& Body, bool Silent) {
    Attempts = 0;
    if (!isHttps(InfoURL)) {
        if (!Silent) ESCWarning(QStringLiteral("Could not contact the server"), false);
        return false;
    }
    THTTPSend client;
    client.VerifyCert = true;
    client.CAFile = CABundle();
    client.Timeout = 30000;
    QBuffer buffer;
    int64_t received = 0;
    client.OnStatus = [&received, &client](THookSocketReason Reason, const QString& Value) {
        if (Reason != HR_ReadCount) return;
        received += Value.toLongLong();
        // Aborting also sets the client's stopped state, which the loop below checks so that an
        // oversized answer is not requested again.
        if (received > kMaxInfoBytes) client.Abort();
    };
    while (Attempts < kMaxAttempts) {
        // Each attempt starts from nothing, or the partial body of a broken one would remain in
        // front of the next. QBuffer ignores setData while open, so it is closed first.
        received = 0;
        ++Attempts;
        buffer.close();
        buffer.setData(QByteArray());
        buffer.open(QIODevice::ReadWrite);
        client.ReceiveDocument = &buffer;
        const bool exchanged = client.HTTPMethod(QStringLiteral("GET"), InfoURL);
        if (exchanged && client.ResultCode >= 200 && client.ResultCode <= 207) {
            Body = buffer.data();
            return true;
        }
        if (client.Stopped()) break;
        // Only a broken exchange is repeated; an answer with an unwanted status ends the loop. If
        // every attempt fails with 10054, six requests are sent with five pauses between them,
        // since the last attempt skips the wait.
        if (!exchanged && Attempts < kMaxAttempts && HandleSocketError(client.LastError)) {
            client.CloseSocket();
            continue;
        }
        break;
    }
    if (!Silent) ESCWarning(QStringLiteral("Could not contact the server"), false);
    return false;
}

// True means only that an installer was started. A refusal, a failure and an up-to-date program
// all give false.
bool TSoftwareUpdate::DoCheckForUpdate(bool SilentAutoInstall) {
    TFProgress* progress = FProgress();
    if (progress) progress->StartMsg(txtCheckingForUpdate(), false);
    TProgressPhase phase{progress};
    QByteArray body;
    if (!fetchInfo(body, SilentAutoInstall)) return false;
    const QStringList lines = InfoLines(body);
    // A filled seventh line takes precedence over the build number: the user is offered the web
    // page and nothing is installed, whatever the answer. A file meant for installing must keep
    // that line blank while the digest follows on the eighth.
    if (lines.size() >= 7 && !lines.at(6).trimmed().isEmpty()) {
        if (AskQuestion(QStringLiteral("A new and improved version is available. Would you like to see information "
                                       "about it on our web site?"),
                        false, false, -1))
            ShellOpen(lines.at(6).trimmed());
        return false;
    }
    bool ok = false;
    int newest = lines.isEmpty() ? 0 : lines.at(0).trimmed().toInt(&ok);
    if (!ok) newest = 0;
    if (lines.size() >= 6 && newest > BuildNumber) {
        const QString question = BuildMustUpdate(lines.at(1), BuildNumber) ? qMustUpdateNow() : qUpdateNow();
        // Also the automatic update asks: without an answer nothing is installed.
        if (!AskQuestion(QStringLiteral("The new version") + u' ' + lines.at(4) + u' ' + QStringLiteral("is available.") +
                             QStringLiteral("\r\n\r\n") + lines.at(5) + QStringLiteral("\r\n\r\n") + question,
                         false, false, -1))
            return false;
        // A file without an eighth line yields an empty digest, which UpdateSoftware refuses
        // before it downloads anything.
        const QByteArray digest = lines.size() >= 8 ? lines.at(7).trimmed().toLatin1() : QByteArray();
        const QString name = QDir::cleanPath(ReplacePathVariables(lines.at(3), LocalNow()));
        return UpdateSoftware(lines.at(2).trimmed(), name, digest, SilentAutoInstall);
    }
    if (!SilentAutoInstall) ESCWarning(txtRunningLatest(), true);
    return false;
}

bool TSoftwareUpdate::UpdateSoftware(const QString& URL, const QString& FileName, const QByteArray& Sha256Hex,
                                     bool Silent) {
    DownloadedFile.clear();
    const auto fail = [Silent](const QString& Detail) {
        if (!Silent) ESCWarning(txtUpdateFailed() + (Detail.isEmpty() ? QString() : QStringLiteral("\r\n") + Detail), false);
        return false;
    };
    // Address and digest are checked before disk or network is touched, so these failures leave
    // nothing to clean up.
    if (!isHttps(URL)) return fail(QString());
    if (!isSha256Hex(Sha256Hex)) return fail(QStringLiteral("Checksum mismatch."));

    // A folder of our own, so that no name in the information file can reach another file.
    const QString parent = DownloadParent.isEmpty() ? QDir::tempPath() : DownloadParent;
    // mkdtemp writes the chosen name over the X's in place, so the folder name is read back from
    // this same buffer afterwards.
    QByteArray pattern = QFile::encodeName(QDir(parent).filePath(QStringLiteral("quorvanta-update-XXXXXX")));
    if (!::mkdtemp(pattern.data())) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    const QString folder = QFile::decodeName(pattern);
    const QString target = QDir(folder).filePath(SafeDownloadName(FileName));
    // O_EXCL makes the open fail if the name already exists, and O_CLOEXEC keeps the descriptor
    // out of the started installer. The mode includes execute permission because the file itself
    // is run.
    const int fd = ::open(QFile::encodeName(target).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0700);
    if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    ::fchmod(fd, 0700);
    QFile file;
    if (!file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(QString());
    }

    TFProgress* progress = FProgress();
    if (progress) progress->Start(txtDownloadingUpdate(), 10500, true);
    mBytesRead = 0;
    bool downloaded = false;
    {
        // The inner block ends the progress phase and destroys the client before the file is read
        // back.
        TProgressPhase phase{progress};
        THTTPSend client;
        client.VerifyCert = true;
        client.CAFile = CABundle();
        client.ReceiveDocument = &file;
        client.OnStatus = [this, progress, &client](THookSocketReason Reason, const QString& Value) {
            // Handling messages on each status report is what lets a click on cancel arrive, so
            // that the Canceling test below can see it.
            PumpMessages();
            if (Reason == HR_ReadCount) {
                mBytesRead += Value.toLongLong();
                if (progress) progress->Report(mBytesRead / 1024);
            }
            if (progress && progress->Canceling()) client.Abort();
        };
        try {
            downloaded = client.HTTPMethod(QStringLiteral("GET"), URL) && client.ResultCode >= 200 &&
                         client.ResultCode <= 207;
        } catch (const std::exception&) {
            downloaded = false;
        }
    }
    file.flush();
    if (!downloaded) {
        file.close();
        QFile::remove(target);
        QDir().rmdir(folder);
        return fail(QString());
    }
    // The download left the position at the end of the file; without the rewind the hash would
    // cover no bytes.
    file.seek(0);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    file.close();
    if (hash.result().toHex() != Sha256Hex.toLower()) {
        // The file goes first because rmdir removes only an empty folder.
        QFile::remove(target);
        QDir().rmdir(folder);
        return fail(QStringLiteral("Checksum mismatch."));
    }
    // Set only once the digest matched. If the installer then fails to start, the file and this
    // name remain. Schedulers are stopped before the start, so no scheduled work begins beneath
    // the installer.
    DownloadedFile = target;
    if (StopSchedulers) StopSchedulers();
    QString error;
    if (!StartInstaller(target, {QStringLiteral("/SILENT")}, error)) return fail(error);
    return true;
}
