/*
 * Checks what the program learns about its computer, account, network mounts, memory and main
 * window on Linux. Expectations that vary by machine are derived at run time, for example from
 * uname and getuid, while the DNS and mount checks feed in fixed configuration text. The mount
 * table path and the window host are global settings, so each test that sets one clears it again
 * before the object behind it is destroyed.
 */
#include "foundation/system_info.h"
#include "platform/volumes.h"

#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

TEST(SystemInfo, LinuxCountsAsASystemLaterThanEveryClass) {
    EXPECT_EQ(WindowsVersionCode, 19);
    EXPECT_TRUE(IsWinNT4OrLater);
    EXPECT_TRUE(IsWin2000OrLater);
}

TEST(SystemInfo, ComputerNameIsTheFirstLabelOfTheHostName) {
    struct utsname u;
    ASSERT_EQ(::uname(&u), 0);
    const QString host = QString::fromLocal8Bit(u.nodename);
    EXPECT_EQ(GetComputerNameStr(), host.section(u'.', 0, 0));
    EXPECT_FALSE(GetComputerNameStr().contains(u'.'));
    EXPECT_EQ(LocalComputerName, GetComputerNameStr());
    EXPECT_FALSE(LocalComputerDnsName.isEmpty());
}

TEST(SystemInfo, DnsNameComesFromLocalConfigurationOnly) {
    // The hosts and resolv fields hold file contents, not paths. A host name with a dot is used as
    // it stands. Otherwise the first name on a matching hosts line counts if it has a domain; an
    // alias behind it does not. After that the last domain or search line decides, with its first
    // entry and without a trailing dot. In the third row the commented line and box2 do not match
    // box, so a.example is appended.
    struct Case { const char* host; const char* hosts; const char* resolv; const char* expected; };
    const Case cases[] = {
        {"box.corp.example", "", "", "box.corp.example"},
        {"box", "127.0.1.1\tbox.corp.example box\n", "domain other.example\n", "box.corp.example"},
        {"box", "# 127.0.1.1 box.commented box\n10.0.0.9 other.example box2\n", "search a.example b.example\n",
         "box.a.example"},
        {"box", "127.0.1.1 box box.alias.example\n", "", ""},
        {"box", "", "domain x.example\nsearch y.example z.example\n", "box.y.example"},
        {"box", "", "search y.example\ndomain x.example.\n", "box.x.example"},
        {"box", "127.0.0.1 localhost\n", "nameserver 127.0.0.53\n", ""},
        {"", "127.0.1.1 box.corp.example box\n", "domain x\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DnsFullNameFrom(QString::fromLatin1(c.host), c.hosts, c.resolv), QString::fromLatin1(c.expected))
            << c.host << " | " << c.hosts << " | " << c.resolv;
}

TEST(SystemInfo, DomainUserNameIsComputerBackslashAccount) {
    const QString account = AccountName(::getuid());
    ASSERT_FALSE(account.isEmpty());
    EXPECT_EQ(GetDomainUserName(), LocalComputerName + u'\\' + account);
    EXPECT_FALSE(LocalUserName.isEmpty());
}

class NetworkConnections : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString path = dir_.filePath(QStringLiteral("mountinfo"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                "2 1 0:40 / /mnt/z rw - cifs //srv/data rw,username=DOMAIN\\134user,domain=DOMAIN\n"
                "3 1 0:41 / /mnt/plain rw - cifs //srv2/pub rw,username=guest\n"
                "4 1 0:42 / /mnt/auto rw - autofs systemd-1 rw\n");
        // Closing writes out the buffered text; without it a reader of the path could find the
        // file empty.
        f.close();
        SetMountInfoPath(path);
    }
    // Runs before dir_ is destroyed and deletes the file, so no later test is left with a path to
    // a file that is gone.
    void TearDown() override { SetMountInfoPath(QString()); }
    QTemporaryDir dir_;
};

TEST_F(NetworkConnections, ConnectionNamesOfMountPoints) {
    EXPECT_EQ(GetNetworkConnectionName(u"/mnt/z"_qs), u"\\\\srv\\data");
    EXPECT_EQ(GetNetworkConnectionName(u"/mnt/plain/"_qs), u"\\\\srv2\\pub");
    EXPECT_EQ(GetNetworkConnectionName(u"/mnt/auto"_qs), u"");
    EXPECT_EQ(GetNetworkConnectionName(u"/"_qs), u"");
    EXPECT_EQ(GetNetworkConnectionName(u"Z:"_qs), u"");
}

TEST_F(NetworkConnections, UserNameLosesItsDomainPart) {
    EXPECT_EQ(GetNetworkUserName(u"/mnt/z"_qs), u"user");
    EXPECT_EQ(GetNetworkUserName(u"\\\\srv\\data"_qs), u"user");
    EXPECT_EQ(GetNetworkUserName(u"/mnt/plain"_qs), u"guest");
    EXPECT_EQ(GetNetworkUserName(u"/"_qs), u"");
    EXPECT_EQ(GetNetworkUserName(u"\\\\nobody\\share"_qs), u"");
}

TEST(SystemInfo, MemoryFigureCountsBlocksTakenFromTheSystem) {
    const int64_t before = GetMemoryManagerOSBytes();
    // At 64 MiB the block is above the largest size up to which glibc serves requests from its own
    // heap, so it is mapped from the system and handed back when freed. A small block might come
    // from memory already held and leave the figure unchanged.
    constexpr size_t kBlock = 64u << 20;
    std::unique_ptr<char[]> block(new char[kBlock]);
    block[0] = 1;
    block[kBlock - 1] = 1;
    // An allocation nothing else sees may be left out by the compiler (clang does at -O2).
    [[maybe_unused]] static char* volatile escape;
    escape = block.get();
    EXPECT_GE(GetMemoryManagerOSBytes() - before, int64_t(kBlock));
    block.reset();
    EXPECT_LT(GetMemoryManagerOSBytes(), before + int64_t(kBlock));
}

// Each answer is the opposite of the one given without a host, so a passing check shows that it
// came from the host.
class FakeWindowHost : public IAppWindowHost {
public:
    intptr_t AppWindowHandle() override { return 77; }
    bool IsMinimized() override { return true; }
    bool IsShown() override { return false; }
    void Restore() override { ++restored; }
    int restored = 0;
};

TEST(AppWindow, WithoutWindowsTheProgramCountsAsShownAndNotMinimized) {
    EXPECT_EQ(GetAppWindowHandle(), 0);
    EXPECT_FALSE(IsAppMinimized());
    EXPECT_TRUE(IsAppWindowShown());
    RestoreAppWindow();

    FakeWindowHost host;
    SetAppWindowHost(&host);
    EXPECT_EQ(GetAppWindowHandle(), 77);
    EXPECT_TRUE(IsAppMinimized());
    EXPECT_FALSE(IsAppWindowShown());
    RestoreAppWindow();
    EXPECT_EQ(host.restored, 1);
    // The host lives on the stack, so the pointer must be cleared before the test returns.
    SetAppWindowHost(nullptr);
    EXPECT_EQ(GetAppWindowHandle(), 0);
}

TEST(AppWindow, ResetFormFlagsClearsBoth) {
    // Both flags are set first, as the check would otherwise pass on flags that were false
    // already.
    KeepFormBorderStyle = true;
    SecondFormFlag = true;
    ResetFormFlags();
    EXPECT_FALSE(KeepFormBorderStyle);
    EXPECT_FALSE(SecondFormFlag);
}

}  // namespace
