// The changes a run makes on a watched side are announced to the profile's monitor before they
// happen and stay ignored for a while after: deletions, renames and moves of files, removed and
// created folders; nothing is announced in real-time folder mode or to a monitor that has ended.
#include "file_actions_support.h"

#include "prep/change_queue.h"

namespace {

// Holds the parts of an announcement that can be compared exactly; its expiry depends on the clock
// and is checked separately against a range. The fields are filled by position, so their order
// must match the braces in the table and in the loop.
struct TAnnounced {
    uint32_t Action;
    QString Path;
    bool isRight;
    bool operator==(const TAnnounced&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TAnnounced. A failed comparison then shows entries such as "2:<path> R".
void PrintTo(const TAnnounced& a, std::ostream* os) {
    *os << a.Action << ":" << a.Path.toStdString() << (a.isRight ? " R" : " L");
}

class RunIgnoreActions : public FileActionsTest {};

TEST_F(RunIgnoreActions, EachChangeOfTheRunIsAnnouncedWithItsCodeAndStaysIgnoredAfterwards) {
    struct TCase {
        const char* what;
        std::function<void(TActionsRun&)> act;
        // Order counts, because the vectors are compared element by element.
        std::vector<TAnnounced> announced;
        // Applies to each announcement of the case.
        double validSeconds;
    };
    const QString r = dir_.filePath(QStringLiteral("right"));
    // The lambdas capture by reference and run only in the loop below, twice per case on the same
    // folders, so each creates the files it needs itself.
    const std::vector<TCase> cases = {
        {"a deleted file",
         [&](TActionsRun&) {
             int32_t deleted = 0;
             DeleteRight(Make(QStringLiteral("right/d.txt"), "x"), r, false, deleted);
         },
         {{2, r + QStringLiteral("/d.txt"), true}},
         30},
        {"a renamed file",
         [&](TActionsRun& run) {
             Make(QStringLiteral("right/a.txt"), "x");
             int32_t folders = 0;
             // Source and target folder are the same here, which makes it a rename: one entry with
             // code 4 under the old path, none for the new one.
             run.FileMove(QStringLiteral("R"), QStringLiteral("a.txt"), r + QStringLiteral("/a.txt"),
                          r + QStringLiteral("/b.txt"), r, r, QStringLiteral("a.txt"), QStringLiteral("b.txt"), folders,
                          nullptr, 0, true, 0, false, false);
         },
         {{4, r + QStringLiteral("/a.txt"), true}},
         10},
        {"a moved file",
         [&](TActionsRun& run) {
             Make(QStringLiteral("right/m.txt"), "x");
             QDir().mkpath(r + QStringLiteral("/to"));
             int32_t folders = 0;
             // With a different target folder the same call yields two entries, first code 2 for
             // the old path, then code 1 for the new one.
             run.FileMove(QStringLiteral("R"), QStringLiteral("m.txt"), r + QStringLiteral("/m.txt"),
                          r + QStringLiteral("/to/m.txt"), r, r + QStringLiteral("/to"), QStringLiteral("m.txt"),
                          QStringLiteral("m.txt"), folders, nullptr, 0, true, 0, false, false);
         },
         {{2, r + QStringLiteral("/m.txt"), true}, {1, r + QStringLiteral("/to/m.txt"), true}},
         10},
        {"a removed folder",
         [&](TActionsRun& run) {
             QDir().mkpath(r + QStringLiteral("/gone"));
             run.DoRemoveDir(r + QStringLiteral("/gone"), nullptr, true);
         },
         {{2, r + QStringLiteral("/gone"), true}},
         10},
        {"created folders",
         [&](TActionsRun& run) {
             int32_t counter = 0;
             // Two levels are missing, yet one entry is expected, for the deepest path; "new" gets
             // none of its own.
             run.SyncMakeSurePathExists(r + QStringLiteral("/new/deeper"), counter, true, true);
         },
         {{1, r + QStringLiteral("/new/deeper"), true}},
         10},
        {"security carried over to the right",
         [&](TActionsRun& run) {
             Make(QStringLiteral("left/p.txt"), "x");
             Make(QStringLiteral("right/p.txt"), "x");
             TFileListEntry entry;
             entry.SetName(QStringLiteral("p.txt"));
             entry.SetLeftAW(Left);
             entry.SetRightAW(Right);
             entry.SetRelativeFolder(QString());
             entry.SetLeftExists(true);
             entry.SetRightExists(true);
             entry.SetHasLeftData(true);
             entry.SetHasRightData(true);
             // The entry's two modes and the context's NowCopyMode below agree, so this is a
             // permissions-only action on a file present on both sides.
             entry.CopyMode = entry.FirstCopyMode = cmPermissions;
             entry.ActionFlags = afSecurityLeftToRight;
             tSyncProfileRun::TEntryActionContext c;
             c.NowCopyMode = cmPermissions;
             c.RightFolder = Right;
             c.LeftPath = Left + QStringLiteral("/p.txt");
             c.RightPath = Right + QStringLiteral("/p.txt");
             run.RenameMoveOrDelete(c, &entry, false);
         },
         {{3, r + QStringLiteral("/p.txt"), true}},
         10},
        {"folders made without announcing",
         [&](TActionsRun& run) {
             int32_t counter = 0;
             // Differs from the announced case in the last argument, which turns the announcement
             // off.
             run.SyncMakeSurePathExists(r + QStringLiteral("/quiet"), counter, true, false);
         },
         {},
         0},
    };
    for (const TCase& c : cases) {
        for (const bool folderMode : {false, true}) {
            // A new monitor for each pass keeps earlier announcements out of the comparison.
            TCheckNetworkThread monitor;
            Run->TheMonitorThread = &monitor;
            Run->RealtimeFolderMode = folderMode;
            // The expiry is set at an unknown moment during the action, so readings before and
            // after bracket it. Times count in days: 10 seconds are 10 / 86400, about 0.000116,
            // and ValidThru must lie between before and after, each plus that amount.
            const TDateTime before = RealTimeNow();
            c.act(*Run);
            const TDateTime after = RealTimeNow();
            std::vector<TAnnounced> got;
            for (const TIgnoreAction& a : monitor.IgnoreActions()) {
                got.push_back({a.Action, a.Path, a.isRight});
                EXPECT_GE(a.ValidThru, before + c.validSeconds / 86400.0) << c.what;
                EXPECT_LE(a.ValidThru, after + c.validSeconds / 86400.0) << c.what;
            }
            EXPECT_EQ(got, folderMode ? std::vector<TAnnounced>{} : c.announced) << c.what << (folderMode ? " (folder mode)" : "");
            // The monitor is a local of this pass, so the run must let go of its address before it
            // is destroyed. The EXPECT checks above carry on after a failure and still reach this
            // line.
            Run->TheMonitorThread = nullptr;
        }
    }
}

TEST_F(RunIgnoreActions, AnEndedMonitorIsNotTold) {
    TCheckNetworkThread monitor;
    monitor.Terminate();
    Run->TheMonitorThread = &monitor;
    int32_t deleted = 0;
    // The result is checked too, so that an empty list below cannot simply come from a deletion
    // that failed.
    EXPECT_EQ(DeleteRight(Make(QStringLiteral("right/d.txt"), "x"), dir_.filePath(QStringLiteral("right")), false, deleted),
              0);
    EXPECT_TRUE(monitor.IgnoreActions().isEmpty());
    Run->TheMonitorThread = nullptr;
}

}  // namespace
