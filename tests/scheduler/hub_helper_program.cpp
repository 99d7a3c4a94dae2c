// Another instance of the program for the hub tests: a process with its own hub and a scheduler
// that records what reaches it. Arguments:
//   <runtime folder> <pipe name> <record file> <role>
// where role is "server" (takes the server role, making a current server yield) or "join" (joins a
// server as forwarding client, else becomes server). It runs until it is killed. The record file
// holds, rewritten whole on every change, the hub's role tag on its first line and one line per
// progress record its scheduler received ("<name> <text>").
#include "foundation/basics.h"
#include "foundation/multi_com.h"
#include "platform/named_mutex.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <mutex>

namespace {

class TRecordingScheduler : public IMultiComSchedulerPeer {
public:
    bool MainWindowExists() const override { return true; }
    bool NTServiceCapable() const override { return true; }
    bool SchedulerPresent() const override { return true; }
    bool SchedulerGridVisible() const override { return false; }
    QString IniFilePath() const override { return QStringLiteral("/helper/quorvanta.ini"); }
    bool StartBackgroundJobsViaService() const override { return false; }
    void NotifyParallelProgress(TMultiComRecord& Info, int64_t) override {
        std::lock_guard guard(Lock);
        Lines += Info.ProfileNameUTF8 + ' ' + Info.ProgressTextUTF8 + '\n';
    }
    void StartProfileFromHub(const QString&, int32_t, bool) override {}
    int RunThreadCount() const override { return 0; }
    bool AnyRunThreadHasProfile(const QString&, QString&) const override { return false; }
    bool AbortRunThreadProfile(const QString&) override { return false; }

    std::mutex Lock;
    QByteArray Lines;
};

// Written under another name and renamed, so the test never reads half of it.
void WriteRecord(const QString& Path, const QByteArray& Text) {
    const QString temp = Path + QStringLiteral(".part");
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write(Text);
    f.close();
    ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(Path).constData());
}

}  // namespace

int main(int argc, char** argv) {
    MarkGuiThread();
    if (argc != 5) return 2;
    QCoreApplication app(argc, argv);
    SetNamedMutexFolder(QString::fromLocal8Bit(argv[1]));
    const QString record = QString::fromLocal8Bit(argv[3]);
    const bool force = QByteArray(argv[4]) == "server";
    TRecordingScheduler scheduler;
    TdmMultiCom hub(QString::fromLocal8Bit(argv[2]));
    hub.SetSchedulerPeer(&scheduler);
    hub.StartServer(force, false);
    QByteArray written;
    int subscribersWritten = -1;
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        // Beside the record: how many forwarding clients this instance serves, so a test can send
        // to them only once they are known.
        if (const int subscribers = hub.SubscriberCount(); subscribers != subscribersWritten) {
            WriteRecord(record + QStringLiteral(".subscribers"), QByteArray::number(subscribers));
            subscribersWritten = subscribers;
        }
        QByteArray text = hub.RoleTag() + '\n';
        {
            std::lock_guard guard(scheduler.Lock);
            text += scheduler.Lines;
        }
        if (text == written) return;
        WriteRecord(record, text);
        written = text;
    });
    report.start(20);
    return app.exec();
}
