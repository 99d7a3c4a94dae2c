// The program users start carries no window library: a run without a display loads none of Qt's
// window libraries, a start with a display becomes the window program beside it (same process, same
// arguments), and a start with a display whose window program is missing says so and does nothing.
#include "app/program_run_fixture.h"

#include <QDirIterator>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class WindowProgramSplit : public ProgramRunFixture {
protected:
    void SetUp() override {
        makeFolders({"one", "dst"});
        writeFile("one/f", "one file", 1600000000);
        ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=One", "/LEFT=" + path("one"), "/RIGHT=" + path("dst"), "/L2R=Yes",
                             "/R2L=No", "/MODE=EXACTMIRROR", "/UASpecWarn=No"}),
                  0);
    }

    // The program started as startQuorvanta starts it, with a display named or not, and the dynamic
    // loader's list of the objects it loaded written into the test's folder (one file per process).
    void startRun(QProcess& P, const QString& Program, bool WithDisplay, const QStringList& Args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUORVANTADEBUG"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DISPLAY"));
        if (WithDisplay) {
            env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":379"));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("home/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        env.insert(QStringLiteral("TMPDIR"), path("tmp"));
        env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        env.insert(QStringLiteral("LD_DEBUG_OUTPUT"), path("loader"));
        P.setProcessEnvironment(env);
        P.setWorkingDirectory(path("home"));
        P.start(Program, Args + QStringList{"/INI=" + ini(), "/LOGPATH=" + path("logs") + "/"});
    }

    // What the dynamic loader wrote about every process the test started with its list.
    QString loaderLines() const {
        QString text;
        QDirIterator it(tmp_.path(), {QStringLiteral("loader.*")}, QDir::Files);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly)) text += QString::fromLocal8Bit(f.readAll());
        }
        return text;
    }

    // The names of everything below Rel (files, folders, sockets), relative to it.
    QStringList filesBelow(const QString& Rel) const {
        QStringList names;
        QDirIterator it(path(Rel), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) names << it.next().mid(path(Rel).size() + 1);
        names.sort();
        return names;
    }

    QByteArray readAll(const QString& Rel) const {
        QFile f(path(Rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// The folders where a start could leave its settings, logs, locks, sockets and temporary files.
const char* const kProgramFolders[] = {"config", "logs", "runtime", "home", "tmp", "dst"};

struct TDisplayCase {
    const char* Name;
    bool WithDisplay;
    bool WindowLibrariesLoaded;
};

class WindowProgramSplitRun : public WindowProgramSplit, public ::testing::WithParamInterface<TDisplayCase> {};

TEST_P(WindowProgramSplitRun, ARunLoadsTheWindowLibrariesOnlyWithADisplay) {
    const TDisplayCase& c = GetParam();
    QProcess p;
    startRun(p, QStringLiteral(QUORVANTA_BIN), c.WithDisplay, {"/RUN=One", "/U"});
    ASSERT_TRUE(p.waitForStarted(30000));
    const qint64 pid = p.processId();
    ASSERT_TRUE(p.waitForFinished(240000)) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString() << logs().toStdString();
    EXPECT_EQ(readAll("dst/f"), QByteArray("one file")) << logs().toStdString();

    const QString loaded = loaderLines();
    ASSERT_TRUE(loaded.contains(QStringLiteral("libQt6Core.so"))) << "the loader wrote no list";
    for (const char* library : {"libQt6Widgets.so", "libQt6Gui.so", "libQt6PrintSupport.so"})
        EXPECT_EQ(loaded.contains(QLatin1String(library)), c.WindowLibrariesLoaded) << library;
    // A start with a display stays one process: the window program takes the started one's place.
    QDir loader(tmp_.path(), QStringLiteral("loader.*"));
    EXPECT_EQ(loader.entryList(QDir::Files).join(u' ').toStdString(), "loader." + std::to_string(pid));
}

const TDisplayCase kDisplayCases[] = {
    {"WithoutDisplay", false, false},
    {"WithDisplay", true, true},
};

INSTANTIATE_TEST_SUITE_P(Display, WindowProgramSplitRun, ::testing::ValuesIn(kDisplayCases),
                         [](const ::testing::TestParamInfo<TDisplayCase>& i) { return std::string(i.param.Name); });

// The program alone in a folder of its own: a start with a display cannot reach its windows. It says
// which program is missing, ends with a failure and has run nothing, written nothing and opened no
// socket; the same program without a display runs the profile.
TEST_F(WindowProgramSplit, AStartWithADisplayWithoutTheWindowProgramSaysSoAndDoesNothing) {
    ASSERT_TRUE(QDir().mkpath(path("alone")));
    const QString alone = path("alone/quorvanta");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVANTA_BIN), alone));
    ASSERT_TRUE(QFile::setPermissions(alone, QFile::permissions(alone) | QFileDevice::ExeOwner));
    const QByteArray settingsBefore = readAll("Quorvanta.ini");
    QList<QStringList> before;
    for (const char* folder : kProgramFolders) before << filesBelow(folder);

    QProcess p;
    startRun(p, alone, true, {"/RUN=One", "/U"});
    ASSERT_TRUE(p.waitForStarted(30000));
    ASSERT_TRUE(p.waitForFinished(240000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 127) << err.toStdString();
    EXPECT_TRUE(err.contains(path("alone/quorvanta-windows"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("DISPLAY"))) << err.toStdString();
    EXPECT_TRUE(filesBelow("dst").isEmpty());
    EXPECT_EQ(readAll("Quorvanta.ini"), settingsBefore);
    for (int i = 0; i < before.size(); ++i) EXPECT_EQ(filesBelow(kProgramFolders[i]), before.at(i)) << kProgramFolders[i];

    QProcess run;
    startRun(run, alone, false, {"/RUN=One", "/U"});
    ASSERT_TRUE(run.waitForStarted(30000));
    ASSERT_TRUE(run.waitForFinished(240000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    EXPECT_EQ(readAll("dst/f"), QByteArray("one file"));
}

}  // namespace
