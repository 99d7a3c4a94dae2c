// The program run from the command line where a run could lose files through its reference
// database: a side whose disk is not there, a database left by another profile of the same name,
// and runs killed at any moment, the first ones before their database exists.
#include "program_run_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <signal.h>
#include <sys/time.h>

namespace {

class ReferenceSafety : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"L", "R"}); }

    void put(const QString& Rel, const QByteArray& Content, int64_t UnixSeconds = 1600000000) {
        QDir().mkpath(QFileInfo(path(Rel)).path());
        writeFile(Rel, Content, UnixSeconds);
    }
    QByteArray content(const QString& Rel) const {
        QFile f(path(Rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Every file below a folder of the test by its relative path, with its content.
    std::map<QString, QByteArray> filesOf(const QString& Rel) const {
        std::map<QString, QByteArray> files;
        const QString root = path(Rel);
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile f(file);
            files[file.mid(root.size() + 1)] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
        }
        return files;
    }

    // Profile P between two folders of the test, two-way with the reference list and permanent
    // deletions, or an exact mirror from left to right.
    void addTwoWay(const QString& Left = "L", const QString& Right = "R", const QString& Name = "P",
                   const QStringList& More = {}) {
        QByteArray err;
        ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=" + Name, "/LEFT=" + path(Left), "/RIGHT=" + path(Right),
                                        "/L2R=Yes", "/R2L=Yes", "/MODE=VESTREL", "/SCAction=scaDeletePermanently",
                                        "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No"} +
                                More,
                            &err),
                  0)
            << err.constData();
    }
    void addMirror() {
        QByteArray err;
        ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=M", "/LEFT=" + path("L"), "/RIGHT=" + path("R"), "/L2R=Yes", "/R2L=No",
                             "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No"},
                            &err),
                  0)
            << err.constData();
    }
    int run(const QString& Name = "P", const QStringList& Wrapper = {}) {
        QByteArray err;
        const int code = quorvanta({"/RUN=" + Name, "/U"}, &err, Wrapper);
        lastErr_ = err;
        return code;
    }

    QByteArray lastErr_;
};

TEST_F(ReferenceSafety, AnEmptySideTheDatabaseRemembersDeletesNothingOnTheOther) {
    addTwoWay();
    for (int i = 0; i < 20; ++i) put(QStringLiteral("L/f%1.txt").arg(i), QByteArray("file ") + QByteArray::number(i));
    ASSERT_EQ(run(), 0) << logs().toStdString();
    ASSERT_EQ(filesOf("R").size(), 20u);

    // The left disk is gone (its folder is empty); a new file was made on the right meanwhile.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(QFile::remove(path(QStringLiteral("L/f%1.txt").arg(i))));
    put("R/new.txt", "made on the right", 1600005000);
    EXPECT_EQ(run(), 1) << logs().toStdString();
    EXPECT_EQ(filesOf("R").size(), 21u) << logs(3000).toStdString();
    EXPECT_TRUE(report().startsWith("ERROR: the left side is empty while the reference database remembers 20 items"))
        << report().toStdString();
    EXPECT_TRUE(logs().contains("(is its disk mounted?): the run deletes nothing.")) << logs(3000).toStdString();

    // The disk is back: the files it holds are in sync again, and the new one is copied over.
    for (int i = 0; i < 20; ++i) put(QStringLiteral("L/f%1.txt").arg(i), QByteArray("file ") + QByteArray::number(i));
    EXPECT_EQ(run(), 0) << logs(3000).toStdString();
    EXPECT_EQ(content("L/new.txt"), "made on the right");
    EXPECT_EQ(filesOf("R").size(), 21u);

    // A side the user really emptied is emptied on the other only when the setting allows it.
    for (const auto& [name, bytes] : filesOf("L")) ASSERT_TRUE(QFile::remove(path("L/" + name)));
    {
        TZQMemIniFile settings(ini());
        settings.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
        settings.UpdateFile();
    }
    EXPECT_EQ(run(), 0) << logs(3000).toStdString();
    EXPECT_TRUE(filesOf("R").empty());
}

// A private mount namespace stands in for a machine with a disk configured in the file-system
// table: a tmpfs mounted on the left folder is the disk, and runs without it see its empty folder.
TEST_F(ReferenceSafety, TheFolderOfAnUnmountedDiskIsNeitherListedNorFilled) {
    if (QProcess::execute("unshare", {"-m", "--", "sh", "-c", "mount -t tmpfs none \"$0\"", path("tmp")}) != 0)
        GTEST_SKIP() << "no private mount namespaces here";
    put("fstab", "/dev/sdz1 " + path("L").toUtf8() + " ext4 defaults,nofail 0 2\n");
    // The program in a namespace of its own, with the test's table in place of the system's and,
    // when Mounted, the disk on the left folder holding the files the disk holds.
    const auto inNamespace = [this](bool Mounted) {
        const QString script =
            QStringLiteral("mount --bind \"$0\" /etc/fstab || exit 99; ") +
            (Mounted ? QStringLiteral("mount -t tmpfs disk \"$1\" && cp -a \"$2\"/. \"$1\" || exit 99; ") : QString()) +
            QStringLiteral("shift 2; exec \"$@\"");
        return QStringList{"unshare", "-m", "--", "sh", "-c", script, path("fstab"), path("L"), path("disk")};
    };
    QDir().mkpath(path("disk"));
    for (int i = 0; i < 5; ++i) put(QStringLiteral("disk/f%1.txt").arg(i), QByteArray::number(i));
    // A side that cannot be reached is tried again after a while; not here.
    addTwoWay("L", "R", "P", {"/RetryFileList=No"});
    ASSERT_EQ(run("P", inNamespace(true)), 0) << lastErr_.constData() << logs().toStdString();
    ASSERT_EQ(filesOf("R").size(), 5u) << logs().toStdString();
    ASSERT_TRUE(filesOf("L").empty());

    put("R/new.txt", "made on the right", 1600005000);
    EXPECT_EQ(run("P", inNamespace(false)), 1);
    EXPECT_EQ(filesOf("R").size(), 6u) << logs(3000).toStdString();
    EXPECT_TRUE(filesOf("L").empty()) << "the new file went into the folder of the missing disk";
    EXPECT_TRUE(report().startsWith("can't access left path ")) << report().toStdString();
    EXPECT_TRUE(logs().contains(path("L") + " is a mount point with no volume mounted")) << logs(3000).toStdString();
}

TEST_F(ReferenceSafety, ADatabaseIsAppliedOnlyToTheFoldersItWasMadeFor) {
    put("L/only-left.txt", "kept", 1600000000);
    addTwoWay();
    ASSERT_EQ(run(), 0) << logs().toStdString();
    ASSERT_EQ(content("R/only-left.txt"), "kept");

    // The settings are made anew (the profile is gone, its database is not) and a new profile of
    // the same name pairs two other folders: the file that exists only on its left side is
    // copied, not taken for one deleted on the right.
    makeFolders({"L2", "R2"});
    put("L2/only-left.txt", "kept", 1600000000);
    put("L2/stays.txt", "stays", 1600000000);
    addTwoWay("L2", "R2");
    EXPECT_EQ(run(), 0) << logs().toStdString();
    EXPECT_EQ(content("L2/only-left.txt"), "kept");
    EXPECT_EQ(content("R2/only-left.txt"), "kept");
    EXPECT_TRUE(logs().contains("The database was made for other folders: a new one is made")) << logs(3000).toStdString();

    // The new database is the profile's own from then on: the next run applies it (a file deleted
    // on the left is deleted on the right, not copied back) and makes no other.
    const QStringList databases = QDir(path("db")).entryList(QDir::Files);
    ASSERT_TRUE(QFile::remove(path("L2/only-left.txt")));
    EXPECT_EQ(run(), 0) << logs().toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("R2/only-left.txt"))) << logs(3000).toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("L2/only-left.txt")));
    EXPECT_EQ(logs().count("The database was made for other folders"), 1) << logs(3000).toStdString();
    EXPECT_EQ(QDir(path("db")).entryList(QDir::Files), databases);
}

TEST_F(ReferenceSafety, DeletingAProfileForgetsADatabaseNoOtherProfileUses) {
    put("L/a.txt", "a");
    addTwoWay();
    ASSERT_EQ(run(), 0) << logs().toStdString();
    const QString database = path("db/P.syncfdb");
    ASSERT_TRUE(QFileInfo::exists(database));

    // Q shares the database: deleting P keeps it.
    addTwoWay("L", "R", "Q", {"/NameForDatabase=P"});
    QByteArray err;
    ASSERT_EQ(quorvanta({"DELETE", "P"}, &err), 0) << err.constData();
    EXPECT_TRUE(QFileInfo::exists(database));
    ASSERT_EQ(quorvanta({"DELETE", "Q"}, &err), 0) << err.constData();
    EXPECT_FALSE(QFileInfo::exists(database));

    // A new P between other folders starts afresh: its only file is copied, not deleted.
    put("L2/a.txt", "a");
    QFile::remove(path("R/a.txt"));
    addTwoWay("L2", "R");
    EXPECT_EQ(run(), 0) << logs().toStdString();
    EXPECT_EQ(content("L2/a.txt"), "a");
    EXPECT_EQ(content("R/a.txt"), "a");
}

// Runs killed at random moments from their very start (the first ones before their database
// exists), then left to finish: after every kill each file of both sides holds the content it had
// before the run or the one the run gives it, and the next finished run ends with exit status 0
// and exactly the expected sides. An exact mirror and a two-way profile with the reference list.
class KilledRuns : public ReferenceSafety {
protected:
    using TSide = std::map<QString, QByteArray>;

    // The content of a file in a version: small ones are a line, big ones megabytes (so that kills
    // fall into copies), both different for every version.
    static QByteArray versionOf(const QString& Name, int Version) {
        const QByteArray line = Name.toUtf8() + " version " + QByteArray::number(Version) + "\n";
        if (!Name.startsWith("big/")) return line;
        QByteArray big;
        big.reserve(6 << 20);
        while (big.size() < (6 << 20)) big += line;
        return big;
    }
    // Writes a side's wanted state over its folder: changed files with a new time, gone ones removed.
    void write(const QString& Side, const TSide& Now, const TSide& Wanted, int64_t Time) {
        for (const auto& [name, bytes] : Now) {
            if (!Wanted.count(name)) {
                ASSERT_TRUE(QFile::remove(path(Side + "/" + name))) << name.toStdString();
            }
        }
        for (const auto& [name, bytes] : Wanted) {
            const auto it = Now.find(name);
            if (it == Now.end() || it->second != bytes) put(Side + "/" + name, bytes, Time++);
        }
    }
    // Working copies a killed run leaves are not the user's files: the next run removes them.
    static bool isWorkingCopy(const QString& Name) {
        static const QRegularExpression working(QStringLiteral("\\.\\$0+\\$$"));
        return working.match(Name).hasMatch();
    }
    // Every file of the side holds its content before the run or the one the run gives it.
    void expectWhole(const QString& Side, const TSide& Before, const TSide& After, const QString& Trace) {
        const TSide now = filesOf(Side);
        for (const auto& [name, bytes] : now) {
            if (isWorkingCopy(name)) continue;
            const auto before = Before.find(name), after = After.find(name);
            const bool known = (before != Before.end() && before->second == bytes) ||
                               (after != After.end() && after->second == bytes);
            EXPECT_TRUE(known) << (Trace + ": " + Side + "/" + name).toStdString() << " holds "
                               << bytes.left(60).constData();
        }
        for (const auto& [name, bytes] : Before) {
            if (!now.count(name)) {
                EXPECT_TRUE(!After.count(name)) << (Trace + ": " + Side + "/" + name + " is gone").toStdString();
            }
        }
    }

    // The names whose content differs from the expected (a start of each content).
    static std::string differences(const TSide& Now, const TSide& Expected) {
        std::string text;
        std::set<QString> names;
        for (const TSide* side : {&Now, &Expected})
            for (const auto& [name, bytes] : *side) names.insert(name);
        for (const QString& name : names) {
            const auto now = Now.find(name), expected = Expected.find(name);
            const QByteArray a = now == Now.end() ? "<none>" : now->second.left(40);
            const QByteArray b = expected == Expected.end() ? "<none>" : expected->second.left(40);
            if (a != b || (now != Now.end() && expected != Expected.end() && now->second != expected->second))
                text += name.toStdString() + ": " + a.trimmed().toStdString() + " instead of " + b.trimmed().toStdString() + "\n";
        }
        return text;
    }

    // Starts the profile and kills it after Delay milliseconds; true when it was still running.
    bool killedRun(const QString& Name, int Delay) {
        QProcess p;
        startQuorvanta(p, {"/RUN=" + Name, "/U"});
        if (!p.waitForStarted(30000)) return false;
        if (p.waitForFinished(Delay)) return false;
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(30000);
        return true;
    }

    // Rounds of changes to the sides, each run killed Kills times (the first round, which starts
    // before the database exists, FirstKills times) and then once to its end.
    // Change(round, left, right) makes the round's sides; Expected(before, left, right) what the
    // sides hold after a finished run, from the left side before the changes and the two after.
    void rounds(const QString& Name, int Rounds, int FirstKills, int Kills,
                const std::function<void(int, TSide&, TSide&)>& Change,
                const std::function<std::pair<TSide, TSide>(const TSide&, const TSide&, const TSide&)>& Expected) {
        std::random_device device;
        const unsigned seed = device();
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        int lastRunMs = 800, kills = 0, wanted = 0;
        for (int round = 0; round < Rounds && !HasFailure(); ++round) {
            TSide left = filesOf("L"), right = filesOf("R");
            const TSide oldLeft = left, oldRight = right;
            Change(round, left, right);
            write("L", oldLeft, left, 1600000000 + round * 1000);
            write("R", oldRight, right, 1600000500 + round * 1000);
            const auto [afterLeft, afterRight] = Expected(oldLeft, left, right);
            // Kills that did not come off in a round are made up in the next.
            const int roundKills = (round == 0 ? FirstKills : Kills) + wanted - kills;
            wanted += round == 0 ? FirstKills : Kills;
            for (int k = 0, tries = 0; k < roundKills && tries < (round + 1 == Rounds ? 20 : 5) * roundKills && !HasFailure(); ++tries) {
                // The first round's kills are spread over the first 350 ms of a run, where its
                // database is made; later, half of the kills fall there and the others anywhere.
                // A run that ended before its kill counts as a run, not as a kill, and the next
                // kill comes sooner.
                int delay = round == 0 ? int(k * 350 / roundKills + random() % uint32_t(350 / roundKills))
                            : tries % 2 == 0 ? int(random() % 350)
                                             : int(random() % uint32_t(lastRunMs * 9 / 10 + 1));
                if (tries > k) delay = std::min(delay, int(random() % uint32_t(lastRunMs / 2 + 1)));
                const QString trace = QStringLiteral("round %1, kill after %2 ms").arg(round).arg(delay);
                if (killedRun(Name, delay)) ++k, ++kills;
                expectWhole("L", left, afterLeft, trace);
                expectWhole("R", right, afterRight, trace);
            }
            QElapsedTimer clock;
            clock.start();
            ASSERT_EQ(run(Name), 0) << "round " << round << ": " << report(Name).toStdString() << "\n"
                                    << logs(4000).toStdString();
            lastRunMs = std::max(int(clock.elapsed()), 50);
            EXPECT_EQ(differences(filesOf("L"), afterLeft), "") << "left, round " << round << "\n" << logs().toStdString();
            EXPECT_EQ(differences(filesOf("R"), afterRight), "") << "right, round " << round << "\n" << logs().toStdString();
        }
        EXPECT_EQ(kills, wanted);
    }
};

TEST_F(KilledRuns, AnExactMirrorKilledAtAnyMomentLosesNothing) {
    addMirror();
    const auto change = [](int Round, TSide& Left, TSide& Right) {
        for (int i = 0; i < 30; ++i) {
            const QString name = QStringLiteral("s/d%1/f%2.txt").arg(i % 4).arg(i);
            if (Round == 0 || (i + Round) % 3 == 0) Left[name] = versionOf(name, Round);
            if (Round > 0 && (i + Round) % 11 == 0) Left.erase(name);
        }
        const QString big = QStringLiteral("big/b%1.bin").arg(Round % 2);
        Left[big] = versionOf(big, Round);
        Left[QStringLiteral("new/r%1.txt").arg(Round)] = "new in round " + QByteArray::number(Round);
        Right[QStringLiteral("stray/r%1.txt").arg(Round)] = "only on the right";
    };
    rounds("M", 25, 2, 2, change,
           [](const TSide&, const TSide& Left, const TSide&) { return std::make_pair(Left, Left); });
}

TEST_F(KilledRuns, ATwoWayRunWithItsReferenceListKilledAtAnyMomentLosesNothing) {
    addTwoWay();
    // The round's changes on each side; the first round starts with no database and two different
    // trees.
    const auto change = [](int Round, TSide& Left, TSide& Right) {
        if (Round == 0) {
            for (int i = 0; i < 30; ++i) {
                const QString name = QStringLiteral("s/d%1/f%2.txt").arg(i % 4).arg(i);
                (i % 2 ? Left : Right)[name] = versionOf(name, 0);
            }
            for (const QString& big : {QStringLiteral("big/b0.bin"), QStringLiteral("big/b1.bin")})
                Right[big] = versionOf(big, 0);
            return;
        }
        for (int i = 0; i < 30; ++i) {
            const QString name = QStringLiteral("s/d%1/f%2.txt").arg(i % 4).arg(i);
            if (!Left.count(name)) continue;
            switch ((i * 7 + Round * 3) % 10) {
            case 0: Left[name] = versionOf(name, Round); break;
            case 1: Right[name] = versionOf(name, Round) + "R"; break;
            case 2: Left.erase(name); break;
            case 3: Right.erase(name); break;
            default: break;
            }
        }
        // A deleted file comes back now and then, new on one side.
        const QString back = QStringLiteral("s/d%1/f%2.txt").arg(Round % 4).arg((Round * 13) % 30);
        if (!Left.count(back) && !Right.count(back)) Left[back] = versionOf(back, Round);
        const QString big = QStringLiteral("big/b%1.bin").arg(Round % 2);
        (Round % 2 ? Left : Right)[big] = versionOf(big, Round);
        Left[QStringLiteral("new/L%1.txt").arg(Round)] = "new on the left";
        Right[QStringLiteral("new/R%1.txt").arg(Round)] = "new on the right";
    };
    // Both sides end alike: what one side changed, added or deleted since the last run is done on
    // the other. The changes of a round never meet on one file.
    const auto expected = [](const TSide& Before, const TSide& Left, const TSide& Right) {
        TSide both;
        std::set<QString> names;
        for (const TSide* side : {&Left, &Right})
            for (const auto& [name, bytes] : *side) names.insert(name);
        const auto at = [](const TSide& Side, const QString& Name) {
            const auto it = Side.find(Name);
            return it == Side.end() ? std::optional<QByteArray>() : std::optional<QByteArray>(it->second);
        };
        for (const QString& name : names) {
            const auto before = at(Before, name), left = at(Left, name), right = at(Right, name);
            const auto result = left == before ? right : left;
            if (result) both[name] = *result;
        }
        return std::make_pair(both, both);
    };
    rounds("P", 16, 20, 2, change, expected);
}

}  // namespace
