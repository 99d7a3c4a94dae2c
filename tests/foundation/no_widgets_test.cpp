// The engine runs without a display: no engine source includes a Qt Widgets or Qt Gui header, the
// engine libraries need no symbol of those modules, and the engine's test programs do not load them.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

namespace {

// The windows' own modules, which only the window layers and the program may use.
const char* const kWindowModules[] = {"QtWidgets", "QtGui", "QtPrintSupport", "QtOpenGLWidgets"};
// The names are looked up in Qt's library folder, and one that is not installed is passed over.
const char* const kWindowLibraries[] = {"libQt6Widgets.so.6", "libQt6Gui.so.6", "libQt6PrintSupport.so.6"};
// The folders of src/ that hold windows and the program itself; every other folder is engine.
const QStringList kWindowFolders{QStringLiteral("ui"), QStringLiteral("dialogs"), QStringLiteral("app")};

// The cleaned form matters because folder names built from it are later compared as plain text.
QString SourceRoot() {
    // Given by the build, as __FILE__ may be relative to the build folder (ccache's base_dir).
    return QDir::cleanPath(QStringLiteral(QUORVANTA_SOURCE_ROOT));
}

// A new folder under src/ counts as engine and is checked at once, unless it is added to
// kWindowFolders.
QStringList EngineFolders() {
    QStringList folders;
    const QDir src(SourceRoot() + QStringLiteral("/src"));
    for (const QString& name : src.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (!kWindowFolders.contains(name)) folders << src.absoluteFilePath(name);
    return folders;
}

// Drops the last two components of the running program's path: "/b/bin/tests" gives "/b". The test
// program must therefore lie exactly one folder below the build folder.
QString BuildDir() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', 0, -3); }

// A tool that cannot start, runs longer than two minutes, crashes or returns a non-zero code is
// recorded as a test failure and yields an empty text. The caller carries on, so an empty result
// must not be able to pass for a good one.
QString RunTool(const QString& program, const QStringList& args) {
    QProcess p;
    // Warnings on the error channel stay out of the output that callers parse.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(u' ').toStdString() << " failed: "
                      << p.readAllStandardError().toStdString();
        return QString();
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The mangled names a shared library exports (without their version suffix).
QSet<QString> Exported(const QString& library) {
    QSet<QString> names;
    for (const QString& line : RunTool(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), library})
                                   .split(u'\n', Qt::SkipEmptyParts)) {
        // A line such as "00001a20 T _ZN7QWidget4showEv@@Qt_6" is reduced to "_ZN7QWidget4showEv".
        // Names in an archive carry no such version, so the two sets would share nothing if it
        // were kept.
        const QString name = line.section(u' ', -1).section(u'@', 0, 0);
        if (!name.isEmpty()) names.insert(name);
    }
    return names;
}

// The names an archive's objects use without defining them.
QSet<QString> Undefined(const QString& archive) {
    QSet<QString> names;
    for (const QString& line :
         RunTool(QStringLiteral("nm"), {QStringLiteral("--undefined-only"), archive}).split(u'\n', Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        // For an undefined name nm leaves the address column blank, so a trimmed line begins with
        // "U ". The lines that name the archive's members and the weak references marked "w" are
        // passed over.
        if (trimmed.startsWith(QStringLiteral("U "))) names.insert(trimmed.mid(2));
    }
    return names;
}

TEST(NoWidgets, EngineSourcesIncludeNoWindowHeader) {
    const QString headers = QLibraryInfo::path(QLibraryInfo::HeadersPath);
    // Class headers are recognised by looking for them in this folder. With a wrong folder no
    // class would be found and the scan would pass without testing anything.
    ASSERT_TRUE(QFileInfo::exists(headers + QStringLiteral("/QtCore/QString"))) << headers.toStdString();
    // The multiline option lets ^ match at each line, not just at the start of the text. Only
    // blanks may precede the '#', so an include behind "//" is not counted.
    const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])"),
                                     QRegularExpression::MultilineOption);

    int files = 0;
    // Counts includes that are known to occur, as proof that the pattern and the header folder
    // work; without it an empty list of offenders would mean little.
    int coreIncludes = 0;
    QStringList offenders;
    const QStringList folders = EngineFolders();
    ASSERT_TRUE(folders.contains(SourceRoot() + QStringLiteral("/src/foundation"))) << folders.join(u' ').toStdString();
    ASSERT_TRUE(folders.contains(SourceRoot() + QStringLiteral("/src/platform")));
    for (const QString& folder : folders) {
        QDirIterator it(folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            ++files;
            const QString text = QString::fromUtf8(f.readAll());
            for (auto m = include.globalMatch(text); m.hasNext();) {
                const QString name = m.next().captured(1);
                if (QFileInfo::exists(headers + QStringLiteral("/QtCore/") + name)) ++coreIncludes;
                for (const char* module : kWindowModules) {
                    const QString dir = QString::fromLatin1(module);
                    // Catches both "QtWidgets/QLabel" and the whole module "QtWidgets".
                    const bool byModule = name.startsWith(dir + u'/') || name == dir;
                    // Catches a bare class name such as "QLabel", which exists as a file in the
                    // module's header folder. A name that Qt Core offers too is not held against
                    // the file, and names with a slash are left to the test above.
                    const bool byClass = !name.contains(u'/') && QFileInfo::exists(headers + u'/' + dir + u'/' + name) &&
                                         !QFileInfo::exists(headers + QStringLiteral("/QtCore/") + name);
                    if (byModule || byClass) offenders << path + QStringLiteral(": ") + name;
                }
            }
        }
    }
    EXPECT_GT(files, 50);
    EXPECT_GT(coreIncludes, 50) << "the include scan found no Qt Core header";
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(u'\n').toStdString();
}

TEST(NoWidgets, EngineLibrariesNeedNoSymbolOfTheWindowModules) {
    const QString qtLibs = QLibraryInfo::path(QLibraryInfo::LibrariesPath);
    QSet<QString> windowSymbols;
    for (const char* library : kWindowLibraries) {
        const QString file = qtLibs + u'/' + QString::fromLatin1(library);
        if (QFileInfo::exists(file)) windowSymbols.unite(Exported(file));
    }
    // The Qt Core names serve as a counter-check: they must turn up in the foundation library,
    // which shows that names from a shared library and from an archive can match at all.
    const QSet<QString> coreSymbols = Exported(qtLibs + QStringLiteral("/libQt6Core.so.6"));
    ASSERT_FALSE(coreSymbols.isEmpty());

    QStringList archives;
    for (const QString& folder : EngineFolders()) {
        const QString area = QFileInfo(folder).fileName();
        // Both %1 take the folder's name, so "platform" leads to
        // "/src/platform/libquorvanta_platform.a". A folder without an archive is skipped, but the
        // foundation archive is required below.
        const QString archive = BuildDir() + QStringLiteral("/src/%1/libquorvanta_%1.a").arg(area);
        if (QFileInfo::exists(archive)) archives << archive;
    }
    ASSERT_TRUE(archives.contains(BuildDir() + QStringLiteral("/src/foundation/libquorvanta_foundation.a")))
        << archives.join(u' ').toStdString();
    for (const QString& archive : archives) {
        const QSet<QString> needed = Undefined(archive);
        // intersect changes the set it is called on, so a copy is used and the full set stays
        // available for the counter-check.
        QSet<QString> fromWindows = needed;
        fromWindows.intersect(windowSymbols);
        EXPECT_TRUE(fromWindows.isEmpty()) << archive.toStdString() << ": "
                                           << QStringList(fromWindows.values()).join(u'\n').toStdString();
        if (archive.endsWith(QStringLiteral("libquorvanta_foundation.a"))) {
            QSet<QString> fromCore = needed;
            EXPECT_FALSE(fromCore.intersect(coreSymbols).isEmpty()) << "the symbol scan found no Qt Core symbol";
        }
    }
}

TEST(NoWidgets, EngineTestProgramsLoadNeitherQtWidgetsNorQtGui) {
    QStringList programs{QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()};
    const QString platformTests = BuildDir() + QStringLiteral("/bin/platform_tests");
    if (QFileInfo::exists(platformTests)) programs << platformTests;
    for (const QString& program : programs) {
        // ldd also lists libraries that are pulled in by other libraries, so an indirect
        // dependency is found too.
        const QString libraries = RunTool(QStringLiteral("ldd"), {program});
        // A failed ldd gives an empty text, which would satisfy the two checks below; this one
        // requires real output.
        EXPECT_TRUE(libraries.contains(QStringLiteral("libQt6Core"))) << libraries.toStdString();
        EXPECT_FALSE(libraries.contains(QStringLiteral("libQt6Widgets"))) << program.toStdString();
        EXPECT_FALSE(libraries.contains(QStringLiteral("libQt6Gui"))) << program.toStdString();
    }
}

}  // namespace
