// Free space while copier threads still copy: the bytes their jobs have yet to write to a side
// count as taken, and a file that fits only without them waits for those copies to end and is
// decided on the volume measured again.
#include "engine_test_host.h"

namespace {

// What the free-space query answers now, and how often it was asked.
int64_t gInFlightAvailable = 0;
int gInFlightQueries = 0;

bool inFlightFreeSpace(const QString&, int64_t& Available, int64_t& Total, int64_t& Free) {
    ++gInFlightQueries;
    Available = Free = gInFlightAvailable;
    Total = 100 * SizeGB;
    return true;
}

// A run whose wait for its copiers ends every job at once, as the copies then have written what
// AfterWait leaves free.
class TInFlightRun : public TEngineRun {
public:
    using TEngineRun::TEngineRun;
    int Waits = 0;
    int64_t AfterWait = -1;
    void AttendAllCopiersDone(bool, bool) override {
        ++Waits;
        for (TFileCopyClass* c : Copiers) c->CopierState = csDone;
        if (AfterWait >= 0) gInFlightAvailable = AfterWait;
    }
};

class FreeSpaceInFlight : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        run = std::make_unique<TInFlightRun>();
        run->StoredRightPath = run->RealRightPath = run->ThisRightPath = rightPath();
        run->StoredLeftPath = run->RealLeftPath = run->ThisLeftPath = run->OneLeftDrive = leftPath();
        run->LeftToRight = true;
        run->RunningUnattended = true;
        run->FileList = std::make_unique<TFileList>();
        run->SR = std::make_unique<tSyncResults>();
        run->CheckFreeSpace = true;
        gInFlightQueries = 0;
        SetFreeSpaceQuery(inFlightFreeSpace);
    }
    void TearDown() override {
        for (TFileCopyClass* c : inFlight()->Copiers) delete c;
        inFlight()->Copiers.clear();
        EngineFixture::TearDown();
    }
    TInFlightRun* inFlight() { return static_cast<TInFlightRun*>(run.get()); }
    // A pool copier whose job, handed out in Direction, has Bytes to copy and Written of them done.
    void addJob(const char* Direction, int64_t Bytes, int64_t Written = 0) {
        auto* c = new TFileCopyClass(run.get());
        c->RunSeparateThread = true;
        c->DirectionStr = QString::fromLatin1(Direction);
        c->JobBytes = Bytes;
        c->SetPosition(Written);
        c->CopierState = csBusy;
        inFlight()->Copiers.append(c);
    }
    QString target() const { return rightPath() + QStringLiteral("/d/file.bin"); }
};

TEST_F(FreeSpaceInFlight, BytesStillToBeWrittenCountAsTaken) {
    struct TCase {
        const char* What;
        const char* Direction;
        int64_t Bytes, Written;
        // What the volume shows once the copies under way have ended (-1: as before).
        int64_t AfterWait;
        bool Fits;
        int Waits;
    };
    const TCase cases[] = {
        {"they take the room the file needs", "L->R", 600000, 0, 400000, false, 1},
        {"written in part: only the rest counts", "L->R", 600000, 500000, 400000, true, 0},
        {"they fail and leave the room", "L->R", 600000, 0, -1, true, 1},
        {"copies to the other side leave it alone", "R->L", 600000, 0, 400000, true, 0},
        {"room for both", "L->R", 400000, 0, 600000, true, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        gInFlightAvailable = 1000000;
        inFlight()->Waits = 0;
        inFlight()->AfterWait = c.AfterWait;
        addJob(c.Direction, c.Bytes, c.Written);
        EXPECT_EQ(run->CheckFreeSpaceRight(target(), 500000), c.Fits);
        EXPECT_EQ(inFlight()->Waits, c.Waits);
        for (TFileCopyClass* copier : inFlight()->Copiers) delete copier;
        inFlight()->Copiers.clear();
    }
}

}  // namespace
