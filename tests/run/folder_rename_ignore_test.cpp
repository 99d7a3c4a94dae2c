// A folder renamed or moved by the run is announced to the profile's monitor: a rename in place by
// its old name, a move by the old name's removal and the new name's addition.
#include "copy_phase_test_support.h"

#include "prep/change_queue.h"

namespace {

using FolderRenameIgnore = CopyPhaseFixture;

TEST_F(FolderRenameIgnore, TheRenameOrMoveIsAnnouncedAndStaysIgnoredForTenSeconds) {
    struct TCase {
        QString Target, From;
        std::vector<std::pair<uint32_t, QString>> Announced;
    };
    const TCase cases[] = {
        // The folder that is to hold the target is made first (announced as made, too).
        {"B", "A", {{1, right + "/"}, {4, right + "/A"}}},
        {"/x/C", "A2", {{1, right + "/x/"}, {2, right + "/A2"}, {1, right + "/x/C"}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Target.toStdString());
        TCheckNetworkThread monitor;
        run.TheMonitorThread = &monitor;
        file("right/" + c.From + "/inner.txt");
        TFileListEntry* e = add(QString(), c.From, onRight, cmRename, true);
        e->SetConflictReason(c.Target);
        e->SetFlag5(true);
        pathsOf(int32_t(run.FileList->size() - 1));
        const TDateTime before = RealTimeNow();
        run.ProcessFolderEntry(e);
        const TDateTime after = RealTimeNow();
        std::vector<std::string> got, expected;
        for (const auto& [action, path] : c.Announced) expected.push_back(std::to_string(action) + " " + path.toStdString());
        for (const TIgnoreAction& a : monitor.IgnoreActions()) {
            got.push_back(std::to_string(a.Action) + " " + a.Path.toStdString());
            EXPECT_TRUE(a.isRight);
            EXPECT_GE(a.ValidThru, before + 10.0 / 86400.0);
            EXPECT_LE(a.ValidThru, after + 10.0 / 86400.0);
        }
        EXPECT_EQ(got, expected);
        run.TheMonitorThread = nullptr;
    }
}

}  // namespace
