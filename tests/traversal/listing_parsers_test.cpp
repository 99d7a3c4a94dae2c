/*
 * Checks how raw listing lines from servers become items: a table of sample output goes through
 * the parser, and the recognised format, the items and the missed folders are compared with what
 * the table expects. Parse sets the rsync mode before each run and puts the plain mode back, so
 * one case does not affect the next. Format and parser kind are passed by reference and can carry
 * over between listings, which the test of a lasting connection relies on. The ListingNames
 * fixture sends the run log to a scratch file, because refused names leave their trace there.
 */
#include "traversal/listing_parsers.h"

#include "foundation/date_time.h"
#include "platform/file_names.h"
#include "test_run_log.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// A listed time as the tests compare it: "yyyy-MM-dd hh:mm:ss.zzz", the date alone when the
// listing gave no time of day, "0" for none.
QString When(TDateTime t) {
    // Zero stands for "no time listed" and must be caught before decoding, which would turn it
    // into a date or into "?".
    if (t == 0) return QStringLiteral("0");
    QDate date;
    QTime time;
    if (!DecodeDateTime(t, date, time)) return QStringLiteral("?");
    const QString day = date.toString(QStringLiteral("yyyy-MM-dd"));
    // A date alone and midnight are different results: ls printing "Mar  4  2012" gives
    // "2012-03-04", while "01-02-99  12:00AM" in a DOS listing gives "1999-01-02 00:00:00.000".
    return TimestampHasTime(t) ? day + u' ' + time.toString(QStringLiteral("hh:mm:ss.zzz")) : day;
}

// Text as failures print it readably.
std::string S(const QString& s) { return s.toStdString(); }

// One item as the parser should give it. Type, size, target and the UTC field are compared for
// each item even when left at their defaults; when, perms, owner and group are skipped at nullptr,
// and links at -1. A links value of 0 is checked: rsync lines have no link column.
struct Expected {
    // Compared with its blanks, which the parser must not trim. In a recursive listing the header
    // goes in front: "./sub:" makes "s.txt" into "sub/s.txt", and an absolute header stays
    // absolute. On VMS a folder loses ".DIR;1" (MAIL), while a file keeps its version
    // (LOGIN.COM;3).
    const char* name;
    TDirItemType type = ditFile;
    // -1 is the expectation for an item whose listing states no size, such as a DOS folder or a
    // device file, where "7,   0" are device numbers. VMS counts blocks of 512 bytes, and the
    // first figure is used: "2/3" gives 2 * 512 = 1024, and 12 blocks give 6144.
    int64_t size = -1;
    // As When gives it; "*" for the year of a date ls lists without one (the test does not know
    // in which year it runs); nullptr leaves the time unchecked.
    const char* when = nullptr;
    // A stated offset is subtracted and the fraction cut to milliseconds: 07:37:01.821584094 +0100
    // gives 06:37:01.821, and 23:30 on 4 March at -0100 gives 00:30 on 5 March. MLSD times are UTC
    // as sent.
    bool utc = false;  // the listing states the zone: ModifiedDateGMT holds the same time
    // For ls and rsync, the part after " -> "; for MLSD, what follows "slink:". The empty default
    // is checked too, so a plain file must have no target.
    const char* target = "";
    // Marks after the mode stay in the text ("-rw-r--r--@"). Among MLSD facts UNIX.mode wins over
    // perm: "docs" has both and gives "0755", while "report; final.txt" has perm=r alone and gives
    // "r".
    const char* perms = nullptr;
    // VMS writes the pair as [STAFF,SMITH], group first; a lone [SMITH] is the owner.
    const char* owner = nullptr;
    // An empty string is an expectation of its own, that the listing named no group; nullptr skips
    // the check.
    const char* group = nullptr;
    int links = -1;
};

// The cases name these members with designated initialisers, which C++ requires in the order of
// declaration. A new member with a default can be added without touching the cases.
struct ListingCase {
    const char* title;
    std::vector<const char*> lines;
    const char* format;  // the format recognised; "" where the lines were MLSD facts
    std::vector<Expected> items;
    // Folder names as the server wrote them, "./noperm" and not "noperm", in the order of their
    // error lines. The forms covered are "ls: cannot open directory './noperm': ...", "ls: ./x:
    // ..." and "./y: ...".
    std::vector<const char*> missed = {};
    // Says that the lines answer MLSD. Facts that arrive with this left false count as a format of
    // the plain listing, "MLST".
    bool mlsd = false;
    bool rsync = false;
    // The character between year, month and day in an rsync listing. It also decides how a size is
    // read: with '.', "1.234" is no grouped number and the line yields no item; with '-',
    // "1.234.567" is 1234567.
    char16_t separator = u'.';
};

// Real output of ls and rsync on Linux, made in a scratch folder holding " lead" and "trail " (names
// with blanks at their ends), "with space", a FIFO, two links, a folder the lister could not read
// and two items dated 2012-03-04 05:06:07.5 +0100.
const std::vector<Expected> kLsItems = {
    {.name = " lead", .size = 1, .when = "*-12-13 06:37:00.000", .perms = "-rw-r--r--", .owner = "root",
     .group = "root", .links = 1},
    {.name = "a.txt", .size = 6, .when = "*-12-13 06:37:00.000"},
    {.name = "big.bin", .size = 1234567},
    {.name = "dirlink", .type = ditSymbolicLink, .size = 10, .target = "sub/deeper", .perms = "lrwxrwxrwx"},
    {.name = "fifo", .type = ditFIFO, .size = 0},
    {.name = "link", .type = ditSymbolicLink, .size = 5, .target = "a.txt"},
    {.name = "noperm", .type = ditDirectory, .size = 4096, .perms = "d---------", .links = 2},
    {.name = "old.txt", .size = 0, .when = "2012-03-04"},
    {.name = "sub", .type = ditDirectory, .size = 4096, .when = "2012-03-04", .links = 3},
    {.name = "trail ", .size = 1},
    {.name = "with space", .type = ditDirectory, .size = 4096},
};

// Takes the items by value, so the shared kLsItems stays as it is. The additions go last because
// items are compared by position and the subfolders follow the top folder in an ls -lR listing.
std::vector<Expected> Plus(std::vector<Expected> items, std::initializer_list<Expected> more) {
    items.insert(items.end(), more);
    return items;
}

// Copies kLsItems while being initialised, so it must stay below it. Summary lines ("total 1232",
// "Total of 4 files") and dot entries yield no item, so a case can have fewer items than lines. An
// entry may also span lines: the long VMS name stands alone, and its size and date follow on the
// next. In recursive listings a header applies until the next one: "./:" returns to the top,
// ".//odd//header/:" is reduced to "odd/header", and names below "../outside:" are dropped.
const ListingCase kCases[] = {
    {.title = "ls -l",
     .lines = {"total 1232", "-rw-r--r-- 1 root root       1 Dec 13 06:37  lead",
               "-rw-r--r-- 1 root root       6 Dec 13 06:37 a.txt",
               "-rw-r--r-- 1 root root 1234567 Dec 13 06:37 big.bin",
               "lrwxrwxrwx 1 root root      10 Dec 13 06:37 dirlink -> sub/deeper",
               "prw-r--r-- 1 root root       0 Dec 13 06:37 fifo",
               "lrwxrwxrwx 1 root root       5 Dec 13 06:37 link -> a.txt",
               "d--------- 2 root root    4096 Dec 13 06:37 noperm",
               "-rw-r--r-- 1 root root       0 Mar  4  2012 old.txt",
               "drwxr-xr-x 3 root root    4096 Mar  4  2012 sub",
               "-rw-r--r-- 1 root root       1 Dec 13 06:37 trail ",
               "drwxr-xr-x 2 root root    4096 Dec 13 06:37 with space"},
     .format = "Unix",
     .items = kLsItems},
    {.title = "ls -l --time-style=full-iso in a zone one hour east of UTC",
     .lines = {"total 1232", "-rw-r--r-- 1 root root       1 2026-12-13 07:37:01.821584094 +0100  lead",
               "-rw-r--r-- 1 root root       6 2026-12-13 07:37:01.812023208 +0100 a.txt",
               "lrwxrwxrwx 1 root root      10 2026-12-13 07:37:01.836023208 +0100 dirlink -> sub/deeper",
               "-rw-r--r-- 1 root root       0 2012-03-04 05:06:07.500000000 +0100 old.txt",
               "-rw-r--r-- 1 root root       1 2026-12-13 07:37:01.821584094 +0100 trail ",
               "drwxr-xr-x 2 root root    4096 2026-12-13 07:37:01.812023208 +0100 with space",
               "-rw-r--r-- 1 root root       2 2012-03-04 23:30:00.000000000 -0100 next day in UTC"},
     .format = "Unix",
     .items = {{.name = " lead", .size = 1, .when = "2026-12-13 06:37:01.821", .utc = true},
               {.name = "a.txt", .size = 6, .when = "2026-12-13 06:37:01.812", .utc = true},
               {.name = "dirlink", .type = ditSymbolicLink, .size = 10, .when = "2026-12-13 06:37:01.836",
                .utc = true, .target = "sub/deeper"},
               {.name = "old.txt", .size = 0, .when = "2012-03-04 04:06:07.500", .utc = true},
               {.name = "trail ", .size = 1, .utc = true},
               {.name = "with space", .type = ditDirectory, .size = 4096, .utc = true},
               {.name = "next day in UTC", .size = 2, .when = "2012-03-05 00:30:00.000", .utc = true}}},
    {.title = "BSD ls -lT gives seconds and the year, no zone",
     .lines = {"total 16", "-rw-r--r--  1 smith  staff  1234 Mar  4 05:06:07 2012 file.txt",
               "drwxr-xr-x  3 smith  staff    96 Dec 24 23:59:59 2011 folder",
               "-rw-r--r--@ 1 smith  staff     0 Mar  4 05:06:07 2012 2012"},
     .format = "Unix",
     .items = {{.name = "file.txt", .size = 1234, .when = "2012-03-04 05:06:07.000", .owner = "smith",
                .group = "staff"},
               {.name = "folder", .type = ditDirectory, .size = 96, .when = "2011-12-24 23:59:59.000"},
               {.name = "2012", .size = 0, .when = "2012-03-04 05:06:07.000", .perms = "-rw-r--r--@"}}},
    {.title = "Device files list their numbers instead of a size",
     .lines = {"brw-------  1 root root   7,   0 Dec 12 22:23 loop0",
               "crw-rw-rw-  1 root root   1,   3 Dec 12 22:23 null", "crw-rw-rw- 1 root root 1,5 Mar  4  2012 zero"},
     .format = "Unix",
     .items = {{.name = "loop0", .type = ditBlockDev, .size = -1, .when = "*-12-12 22:23:00.000", .group = "root"},
               {.name = "null", .type = ditCharDev, .size = -1},
               {.name = "zero", .type = ditCharDev, .size = -1, .when = "2012-03-04"}}},
    {.title = "Servers that leave out the group, use access-list marks or odd owner names",
     .lines = {"-rw-r--r--   1 owner       1234 Mar  4  2012 no group.txt",
               "-rw-r--r--+  2 jun   20    1024 Mar  4  2012 owner named like a date",
               "-rw-rw-r--.  1 ftp   ftp      7 Mar  4  2012   two leading blanks",
               "-rw-r--r--   1 ftp   Domain Users  99 Mar  4  2012 group with a blank",
               "-rw-r--r--   1 ftp   ftp      5 2012-03-04 05:06 long-iso"},
     .format = "Unix",
     .items = {{.name = "no group.txt", .size = 1234, .owner = "owner", .group = "", .links = 1},
               {.name = "owner named like a date", .size = 1024, .when = "2012-03-04", .perms = "-rw-r--r--+",
                .owner = "jun", .group = "20", .links = 2},
               {.name = "  two leading blanks", .size = 7, .perms = "-rw-rw-r--."},
               {.name = "group with a blank", .size = 99, .owner = "ftp", .group = "Domain Users"},
               {.name = "long-iso", .size = 5, .when = "2012-03-04 05:06:00.000"}}},
    {.title = "ls -lR: headers prefix the names below them; an unreadable folder is reported",
     .lines = {".:",
               "total 1232",
               "-rw-r--r-- 1 root root       1 Dec 13 06:37  lead",
               "-rw-r--r-- 1 root root       6 Dec 13 06:37 a.txt",
               "-rw-r--r-- 1 root root 1234567 Dec 13 06:37 big.bin",
               "lrwxrwxrwx 1 root root      10 Dec 13 06:37 dirlink -> sub/deeper",
               "prw-r--r-- 1 root root       0 Dec 13 06:37 fifo",
               "lrwxrwxrwx 1 root root       5 Dec 13 06:37 link -> a.txt",
               "d--------- 2 root root    4096 Dec 13 06:37 noperm",
               "-rw-r--r-- 1 root root       0 Mar  4  2012 old.txt",
               "drwxr-xr-x 3 root root    4096 Mar  4  2012 sub",
               "-rw-r--r-- 1 root root       1 Dec 13 06:37 trail ",
               "drwxr-xr-x 2 root root    4096 Dec 13 06:37 with space",
               "ls: cannot open directory './noperm': Permission denied",
               "",
               "./sub:",
               "total 8",
               "drwxr-xr-x 2 root root 4096 Dec 13 06:37 deeper",
               "-rw-r--r-- 1 root root    1 Dec 13 06:37 s.txt",
               "",
               "./sub/deeper:",
               "total 4",
               "-rw-r--r-- 1 root root 1 Dec 13 06:37 inner file.txt",
               "",
               "./with space:",
               "total 0"},
     .format = "Unix",
     .items = Plus(kLsItems, {{.name = "sub/deeper", .type = ditDirectory, .size = 4096},
                              {.name = "sub/s.txt", .size = 1},
                              {.name = "sub/deeper/inner file.txt", .size = 1, .when = "*-12-13 06:37:00.000"}}),
     .missed = {"./noperm"}},
    {.title = "ls -alR of an absolute path keeps the path in front and skips the dot entries",
     .lines = {"/tmp/lstest/top/sub:", "total 16", "drwxr-xr-x 3 root root 4096 Mar  4  2012 .",
               "drwxr-xr-x 5 root root 4096 Dec 13 06:37 ..", "drwxr-xr-x 2 root root 4096 Dec 13 06:37 deeper",
               "-rw-r--r-- 1 root root    1 Dec 13 06:37 s.txt", "", "/tmp/lstest/top/sub/deeper:", "total 12",
               "drwxr-xr-x 2 root root 4096 Dec 13 06:37 .", "drwxr-xr-x 3 root root 4096 Mar  4  2012 ..",
               "-rw-r--r-- 1 root root    1 Dec 13 06:37 inner file.txt"},
     .format = "Unix",
     .items = {{.name = "/tmp/lstest/top/sub/deeper", .type = ditDirectory, .size = 4096},
               {.name = "/tmp/lstest/top/sub/s.txt", .size = 1},
               {.name = "/tmp/lstest/top/sub/deeper/inner file.txt", .size = 1}}},
    {.title = "Recursive headers in other servers' forms and their error lines",
     .lines = {"-rw-r--r-- 1 u g 1 Mar  4  2012 top.txt", "", "sub/deeper:", "-rw-r--r-- 1 u g 2 Mar  4  2012 f",
               "ls: ./x: Permission denied", "./y: Permission denied", "", "./:",
               "-rw-r--r-- 1 u g 3 Mar  4  2012 back at the top", "", ".//odd//header/:",
               "-rw-r--r-- 1 u g 4 Mar  4  2012 g", "", "../outside:", "-rw-r--r-- 1 u g 5 Mar  4  2012 escaped"},
     .format = "Unix",
     .items = {{.name = "top.txt", .size = 1},
               {.name = "sub/deeper/f", .size = 2},
               {.name = "back at the top", .size = 3},
               {.name = "odd/header/g", .size = 4}},
     .missed = {"./x", "./y"}},
    {.title = "rsync --list-only -rl, dates joined by slashes",
     .lines = {"drwxr-xr-x          4,096 2026/12/13 06:37:01 .",
               "-rw-r--r--              1 2026/12/13 06:37:01  lead",
               "-rw-r--r--              6 2026/12/13 06:37:01 a.txt",
               "-rw-r--r--      1,234,567 2026/12/13 06:37:01 big.bin",
               "lrwxrwxrwx             10 2026/12/13 06:37:01 dirlink -> sub/deeper",
               "prw-r--r--              0 2026/12/13 06:37:01 fifo",
               "-rw-r--r--              0 2012/03/04 04:06:07 old.txt",
               "-rw-r--r--              1 2026/12/13 06:37:01 trail ",
               "d---------          4,096 2026/12/13 06:37:01 noperm",
               "-rw-r--r--              1 2026/12/13 06:37:01 noperm/x",
               "drwxr-xr-x          4,096 2012/03/04 04:06:07 sub",
               "-rw-r--r--              1 2026/12/13 06:37:01 sub/deeper/inner file.txt",
               "drwxr-xr-x        4096 2026/12/13 06:37:01 with space"},
     .format = "Unix",
     .items = {{.name = " lead", .size = 1, .when = "2026-12-13 06:37:01.000", .perms = "-rw-r--r--", .links = 0},
               {.name = "a.txt", .size = 6},
               {.name = "big.bin", .size = 1234567, .when = "2026-12-13 06:37:01.000"},
               {.name = "dirlink", .type = ditSymbolicLink, .size = 10, .target = "sub/deeper"},
               {.name = "fifo", .type = ditFIFO, .size = 0},
               {.name = "old.txt", .size = 0, .when = "2012-03-04 04:06:07.000"},
               {.name = "trail ", .size = 1},
               {.name = "noperm", .type = ditDirectory, .size = 4096, .perms = "d---------"},
               {.name = "noperm/x", .size = 1},
               {.name = "sub", .type = ditDirectory, .size = 4096},
               {.name = "sub/deeper/inner file.txt", .size = 1},
               {.name = "with space", .type = ditDirectory, .size = 4096}},
     .rsync = true,
     .separator = u'/'},
    {.title = "rsync with dotted dates reads only commas as digit groups",
     .lines = {"-rw-r--r--          1,234 2012.03.04 05:06:07 dotted",
               "-rw-r--r--          1.234 2012.03.04 05:06:07 x"},
     .format = "Unix",
     .items = {{.name = "dotted", .size = 1234, .when = "2012-03-04 05:06:07.000"}},
     .rsync = true},
    {.title = "rsync with dashed dates reads dotted digit groups",
     .lines = {"-rw-r--r--      1.234.567 2012-03-04 05:06:07 grouped by dots"},
     .format = "Unix",
     .items = {{.name = "grouped by dots", .size = 1234567, .when = "2012-03-04 05:06:07.000"}},
     .rsync = true,
     .separator = u'-'},
    {.title = "MLSD facts, times in UTC",
     .lines = {"type=cdir;sizd=4096;modify=20120304050607;perm=flcdmpe; .",
               "type=pdir;sizd=4096;modify=20120304050607;perm=flcdmpe; ..",
               "type=file;size=123;modify=20120304050607.500;perm=r; report; final.txt",
               "type=dir;sizd=4096;modify=20111224235959;perm=flcdmpe;UNIX.mode=0755;UNIX.owner=smith;"
               "UNIX.group=staff; docs",
               "type=OS.unix=symlink;modify=20120304050607;UNIX.mode=0777; latest",
               "type=OS.unix=slink:/srv/target;modify=20120304050607; other link",
               "modify=20120304050607.5;perm=adfrw;size=5;Type=File;  leading blank",
               " no facts at all"},
     .format = "",
     .items = {{.name = "report; final.txt", .size = 123, .when = "2012-03-04 05:06:07.500", .utc = true,
                .perms = "r"},
               {.name = "docs", .type = ditDirectory, .size = 4096, .when = "2011-12-24 23:59:59.000", .utc = true,
                .perms = "0755", .owner = "smith", .group = "staff"},
               {.name = "latest", .type = ditSymbolicLink, .utc = true, .perms = "0777"},
               {.name = "other link", .type = ditSymbolicLink, .utc = true, .target = "/srv/target"},
               {.name = " leading blank", .size = 5, .when = "2012-03-04 05:06:07.500", .utc = true},
               {.name = "no facts at all", .when = "0"}},
     .mlsd = true},
    {.title = "Facts answered to a plain listing command",
     .lines = {"type=file;size=1;modify=20120304050607; a", "type=dir;modify=20120304050607; b"},
     .format = "MLST",
     .items = {{.name = "a", .size = 1, .utc = true}, {.name = "b", .type = ditDirectory, .utc = true}}},
    {.title = "DOS and IIS",
     .lines = {"03-04-12  05:06AM       <DIR>          folder name",
               "03-04-12  05:06PM                 1234 file name",
               "12-24-2011  17:06              1,234,567 big file.bin",
               "01-02-99  12:00AM       <DIR>            two leading blanks",
               "01-02-99  12:30PM                    0 noon.txt"},
     .format = "DOS",
     .items = {{.name = "folder name", .type = ditDirectory, .when = "2012-03-04 05:06:00.000"},
               {.name = "file name", .size = 1234, .when = "2012-03-04 17:06:00.000"},
               {.name = "big file.bin", .size = 1234567, .when = "2011-12-24 17:06:00.000"},
               {.name = "  two leading blanks", .type = ditDirectory, .when = "1999-01-02 00:00:00.000"},
               {.name = "noon.txt", .size = 0, .when = "1999-01-02 12:30:00.000"}}},
    {.title = "VMS, with a wrapped entry and the summary lines",
     .lines = {"Directory DISK$USER:[SMITH]", "",
               "LOGIN.COM;3           2/3        4-MAR-2012 05:06:07  [STAFF,SMITH]  (RWED,RWED,RE,)",
               "MAIL.DIR;1            1/3       24-DEC-2011 23:59:59.99  [STAFF,SMITH]  (RWE,RWE,RE,E)",
               "A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT;12",
               "                     12        4-MAR-2012 05:06:07  [SMITH]  (RWED,RWED,RE,)",
               "NAME^.WITH^.DOTS.TXT;1  1/3  4-MAR-2012 05:06  [SMITH]  (RWED,RWED,RE,)", "",
               "Total of 4 files, 16/33 blocks."},
     .format = "VMS",
     .items = {{.name = "LOGIN.COM;3", .size = 1024, .when = "2012-03-04 05:06:07.000", .perms = "(RWED,RWED,RE,)",
                .owner = "SMITH", .group = "STAFF"},
               {.name = "MAIL", .type = ditDirectory, .size = 512, .when = "2011-12-24 23:59:59.990"},
               {.name = "A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT;12", .size = 6144, .owner = "SMITH", .group = ""},
               {.name = "NAME^.WITH^.DOTS.TXT;1", .size = 512, .when = "2012-03-04 05:06:00.000"}}},
};

// A C string ends at its first NUL, so lines that contain one cannot go through here; the
// ListingNames tests build theirs as QString.
QStringList Lines(const std::vector<const char*>& lines) {
    QStringList out;
    for (const char* line : lines) out << QString::fromUtf8(line);
    return out;
}

// Runs the parser on lines as a fresh connection does, in the thread's rsync mode of choice.
TFTPListItems Parse(const QStringList& lines, bool mlsd, bool rsync, QChar separator, QString& format,
                    TListParserKind& kind, const QString& system = QStringLiteral("UNIX Type: L8")) {
    // Mode and separator reach the parser as state outside its argument list, so they must be set
    // before the call.
    RsyncListingMode = rsync;
    RsyncDateSeparator = separator;
    TFTPListItems listing;
    // format and kind are both input and output: they carry what the connection has learnt, and
    // the caller decides whether to start afresh or to pass them on to the next listing.
    ParseListingLines(lines, mlsd, system, format, kind, listing);
    // Back to the plain mode, or a later listing parsed on this thread without going through Parse
    // would still be read as rsync output.
    RsyncListingMode = false;
    RsyncDateSeparator = u'.';
    return listing;
}

TEST(ListingFormats, EachFormatYieldsItsItemsWithNamesSizesTypesAndTimes) {
    for (const ListingCase& c : kCases) {
        SCOPED_TRACE(c.title);
        QString format;
        // lpkNone with an empty format is a connection that has not seen a listing yet, so a case
        // gets no help from the one before it.
        TListParserKind kind = lpkNone;
        const QStringList lines = Lines(c.lines);
        const TFTPListItems listing = Parse(lines, c.mlsd, c.rsync, QChar(c.separator), format, kind);
        EXPECT_EQ(S(format), c.format);
        // Items are paired by position below, so a different count ends the test here, before an
        // index runs past either list.
        ASSERT_EQ(listing.Count(), int(c.items.size()));
        for (int i = 0; i < listing.Count(); ++i) {
            const TFTPListItem& got = listing[i];
            const Expected& want = c.items[size_t(i)];
            SCOPED_TRACE(want.name);
            EXPECT_EQ(S(got.FileName), want.name);
            EXPECT_EQ(got.ItemType, want.type);
            EXPECT_EQ(got.Size, want.size);
            EXPECT_EQ(S(got.LinkTarget), want.target);
            // Data keeps the line as the server sent it. VMS is left out, because a wrapped entry
            // comes from two lines and its text need not equal either. The string_view makes ==
            // compare characters instead of pointers.
            EXPECT_TRUE(lines.contains(got.Data) || c.format == std::string_view("VMS")) << got.Data.toStdString();
            if (want.when) {
                const QString when = When(got.ModifiedDate), wanted = QString::fromUtf8(want.when);
                if (wanted.startsWith(u'*')) {
                    // Both sides lose the year: mid(4) takes "2026" off "2026-12-13 06:37:00.000"
                    // and mid(1) takes off the "*", leaving "-12-13 06:37:00.000" to compare.
                    EXPECT_EQ(S(when.mid(4)), S(wanted.mid(1)));
                } else {
                    EXPECT_EQ(S(when), S(wanted));
                }
            }
            // A listing without a zone must leave the UTC field at 0, so that a local time is not
            // mistaken for UTC.
            if (want.utc) EXPECT_EQ(got.ModifiedDateGMT, got.ModifiedDate);
            else EXPECT_EQ(got.ModifiedDateGMT, 0);
            if (want.perms) {
                EXPECT_EQ(S(got.PermissionDisplay), want.perms);
            }
            if (want.owner) {
                EXPECT_EQ(S(got.OwnerName), want.owner);
            }
            if (want.group) {
                EXPECT_EQ(S(got.GroupName), want.group);
            }
            if (want.links >= 0) {
                EXPECT_EQ(got.LinkCount, want.links);
            }
        }
        ASSERT_EQ(listing.MissedFolders.size(), c.missed.size());
        for (size_t i = 0; i < c.missed.size(); ++i) {
            EXPECT_EQ(S(listing.MissedFolders[i].Folder), c.missed[i]);
            // The reason printed in the line is not kept: Error stays without a value for a folder
            // found this way.
            EXPECT_FALSE(listing.MissedFolders[i].Error.has_value());
        }
    }
}

// ls leaves the year out for the last half year; the year is the one that keeps the date from
// lying more than a day ahead.
TEST(ListingFormats, DateWithoutYearIsTheLatestThatIsNotInTheFuture) {
    const QDate today = QDate::currentDate();
    // Builds the line as ls prints it: an English month name through the C locale, whatever the
    // machine's own, and the day padded to two places with a blank, as in "Mar  4".
    const auto line = [](QDate d) {
        return QStringLiteral("-rw-r--r-- 1 u g 1 %1 %2 12:00 f")
            .arg(QLocale::c().toString(d, QStringLiteral("MMM")))
            .arg(d.day(), 2);
    };
    // The past dates keep their year, and those two and sixty days ahead move back one. With today
    // 2026-01-10, 200 days back is 24 June 2025 and gives 2025; two days ahead is 12 January 2026,
    // listed as "Jan 12", and gives 2025 as well.
    const struct {
        QDate listed;
        int year;
    } cases[] = {
        {today.addDays(-1), today.addDays(-1).year()},
        {today.addDays(-200), today.addDays(-200).year()},
        {today.addDays(2), today.addDays(2).year() - 1},
        {today.addDays(60), today.addDays(60).year() - 1},
    };
    for (const auto& c : cases) {
        // 29 February has no day a year before.
        if (!QDate::isValid(c.year, c.listed.month(), c.listed.day())) continue;
        QString format;
        TListParserKind kind = lpkNone;
        const TFTPListItems listing = Parse({line(c.listed)}, false, false, u'.', format, kind);
        ASSERT_EQ(listing.Count(), 1) << line(c.listed).toStdString();
        int y = 0, m = 0, d = 0;
        DecodeDate(listing[0].ModifiedDate, y, m, d);
        EXPECT_EQ(QDate(y, m, d), QDate(c.year, c.listed.month(), c.listed.day())) << line(c.listed).toStdString();
        EXPECT_TRUE(TimestampHasTime(listing[0].ModifiedDate));
    }
}

TEST(ListingFormats, ConnectionKeepsItsFormatUntilAListingReadsBetterInAnother) {
    // The state of a connection that has been reading DOS listings. The same two variables go
    // through the three calls below, so each call starts from what the one before left.
    QString format = QStringLiteral("DOS");
    TListParserKind kind = lpkDOS;
    // Lines nobody can read leave what the connection knows.
    TFTPListItems listing = Parse({QStringLiteral("220 Welcome"), QStringLiteral("garbage")}, false, false, u'.',
                                  format, kind, QStringLiteral("Windows_NT"));
    EXPECT_EQ(listing.Count(), 0);
    EXPECT_EQ(kind, lpkDOS);
    EXPECT_EQ(S(format), "DOS");
    // An IIS server switched to Unix-style listings.
    listing = Parse({QStringLiteral("-rw-r--r-- 1 owner group 10 Mar  4  2012 a.txt")}, false, false, u'.', format,
                    kind, QStringLiteral("Windows_NT"));
    EXPECT_EQ(listing.Count(), 1);
    EXPECT_EQ(kind, lpkUnix);
    EXPECT_EQ(S(format), "Unix");
    // MLSD leaves the format of the plain listings alone.
    listing = Parse({QStringLiteral("type=file;size=1; b")}, true, false, u'.', format, kind);
    EXPECT_EQ(listing.Count(), 1);
    // Facts were read, yet kind still names the parser for plain listings, so the next LIST starts
    // from what is known.
    EXPECT_EQ(kind, lpkUnix);
}

// ---- Names that cannot be items.

class ListingNames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        logPath = tmp.filePath(QStringLiteral("run.log"));
        OpenTestRunLog(logPath);
    }
    void TearDown() override {
        // LoggedNames has closed the log when a test got that far; this closes it where an
        // assertion returned early.
        if (ThreadRunLogFile) CloseTestRunLog(logPath);
    }
    // Closes the log to read it, so call it once per test and after the last parse. A line that is
    // not a refusal message fails the test, which also catches unexpected logging.
    QStringList LoggedNames() {
        QStringList names;
        const QString log = QString::fromUtf8(CloseTestRunLog(logPath));
        const QString prefix = QStringLiteral("Skipped a listed name that cannot be an item: ");
        for (QString line : log.split(u'\n', Qt::SkipEmptyParts)) {
            if (line.endsWith(u'\r')) line.chop(1);
            EXPECT_TRUE(line.startsWith(prefix)) << line.toStdString();
            names << line.mid(prefix.size());
        }
        return names;
    }
    QTemporaryDir tmp;
    QString logPath;
};

TEST_F(ListingNames, OnlyNamesBelowTheFolderAreAcceptedAndOddOnesAreLogged) {
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    // With recursive set, a name may be a path, even an absolute one, but each part must be a real
    // name: an empty part, "." or ".." refuses it, as in "a//b" or "a/../b". Without it a '/'
    // refuses the name. The entries "." and ".." alone are ordinary in listings and are refused
    // without a log line.
    const struct {
        QString name;
        bool recursive;
        bool accepted;
        bool logged;
    } cases[] = {
        {QStringLiteral("."), false, false, false},
        {QStringLiteral(".."), true, false, false},
        {QStringLiteral("plain name"), false, true, false},
        {QString(), false, false, true},
        {withNul, true, false, true},
        {QStringLiteral("a/b"), false, false, true},
        {QStringLiteral("a/b"), true, true, false},
        {QStringLiteral("/home/u/dir/a"), true, true, false},
        {QStringLiteral("a/../b"), true, false, true},
        {QStringLiteral("./a"), true, false, true},
        {QStringLiteral("a/."), true, false, true},
        {QStringLiteral("a//b"), true, false, true},
        {QStringLiteral("a/"), true, false, true},
        {QStringLiteral("/"), true, false, true},
    };
    QStringList expectedLog;
    for (const auto& c : cases) {
        EXPECT_EQ(ListedNameAcceptable(c.name, c.recursive), c.accepted) << c.name.toStdString() << c.recursive;
        // A NUL appears in the log as the four characters \x00. The empty name leaves the bare
        // message prefix and hence an empty entry, so both joined strings begin with '|'.
        if (c.logged) expectedLog << QString(c.name).replace(QChar(0), QStringLiteral("\\x00"));
    }
    EXPECT_EQ(S(LoggedNames().join(u'|')), S(expectedLog.join(u'|')));
}

// "a/../b" is refused though it would resolve to a place inside the tree: paths are not
// normalised, and a ".." part is enough. Of the six lines one becomes an item and three leave a
// log entry; the two dot entries are skipped silently.
TEST_F(ListingNames, RsyncListingKeepsOnlyNamesInsideTheTree) {
    const QString nulName = QStringLiteral("-rw-r--r--  1 2012/03/04 05:06:07 nul") + QChar(0) + QStringLiteral("name");
    const QStringList lines = {
        QStringLiteral("drwxr-xr-x  4,096 2012/03/04 05:06:07 ."),
        QStringLiteral("drwxr-xr-x  4,096 2012/03/04 05:06:07 .."),
        QStringLiteral("-rw-r--r--  1 2012/03/04 05:06:07 a/../b"),
        QStringLiteral("-rw-r--r--  1 2012/03/04 05:06:07 ../escape"),
        nulName,
        QStringLiteral("-rw-r--r--  1 2012/03/04 05:06:07 ok/name"),
    };
    QString format;
    TListParserKind kind = lpkNone;
    const TFTPListItems listing = Parse(lines, false, true, u'/', format, kind);
    ASSERT_EQ(listing.Count(), 1);
    EXPECT_EQ(S(listing[0].FileName), "ok/name");
    EXPECT_EQ(S(LoggedNames().join(u'|')), "a/../b|../escape|nul\\x00name");
}

// rsync writes a byte that is no printable character, and a '\' before "#" and three digits, as
// "\#" and three octal digits: each name is read back as the server holds it. An escape of '/'
// or NUL (which rsync never writes) refuses the line; a lone '\' is part of the name.
TEST_F(ListingNames, RsyncEscapesAreDecoded) {
    // The doubled backslash is C++ spelling; the line holds one. Octal 012 is 10, a line feed. 303
    // and 251 are the bytes C3 A9, which make one character only when decoded together as UTF-8.
    // 134 is the backslash itself, and the "#123" after it stays text, so decoded characters are
    // not decoded again. "\#11" has two digits and is no escape. 057 is '/' and 000 is NUL; those
    // two lines are refused, which leaves seven items of nine lines.
    const QStringList lines = {
        QStringLiteral("-rw-r--r--  1 2012/03/04 05:06:07 new\\#012line.txt"),
        QStringLiteral("-rw-r--r--  1 2012/03/04 05:06:07 a\\b.txt"),
        QStringLiteral("-rw-r--r--  1 2012/03/04 05:06:07 sub/x\\#134#123.txt"),
        QStringLiteral("-rw-r--r--  1 2012/03/04 05:06:07 caf\\#303\\#251.txt"),
        QStringLiteral("-rw-r--r--  1 2012/03/04 05:06:07 raw\\#377.bin"),
        QStringLiteral("-rw-r--r--  1 2012/03/04 05:06:07 tab\\#11.txt"),
        QStringLiteral("-rw-r--r--  1 2012/03/04 05:06:07 up\\#057..\\#057x"),
        QStringLiteral("-rw-r--r--  1 2012/03/04 05:06:07 nul\\#000"),
        QStringLiteral("lrwxrwxrwx  1 2012/03/04 05:06:07 link\\#012 -> t\\#012"),
    };
    QString format;
    TListParserKind kind = lpkNone;
    const TFTPListItems listing = Parse(lines, false, true, u'/', format, kind);
    std::vector<QString> names;
    for (const TFTPListItem& item : listing.Items) names.push_back(item.FileName);
    // Byte FF is not valid UTF-8 and has no plain spelling in a QStringLiteral, so that expected
    // name is made from its raw bytes with fsname::Decode.
    const std::vector<QString> expected = {QStringLiteral("new\nline.txt"), QStringLiteral("a\\b.txt"),
                                           QStringLiteral("sub/x\\#123.txt"), QStringLiteral("caf\u00e9.txt"),
                                           fsname::Decode("raw\xff.bin"), QStringLiteral("tab\\#11.txt"),
                                           QStringLiteral("link\n")};
    EXPECT_EQ(names, expected);
    ASSERT_EQ(listing.Count(), 7);
    EXPECT_EQ(listing[6].LinkTarget, QStringLiteral("t\n"));
}

TEST_F(ListingNames, PlainListingRefusesSlashesAndRecursiveOneRefusesEscapingHeaders) {
    // "a/b" stands before any header, where a name must be a single entry. "../up:" is read as a
    // header but leads out of the tree, so c is refused as "../up/c"; the next header starts
    // afresh, and d becomes "sub/d".
    const QStringList lines = {
        QStringLiteral("-rw-r--r-- 1 u g 1 Mar  4  2012 a/b"),
        QStringLiteral("drwxr-xr-x 2 u g 1 Mar  4  2012 ."),
        QStringLiteral(""),
        QStringLiteral("../up:"),
        QStringLiteral("-rw-r--r-- 1 u g 1 Mar  4  2012 c"),
        QStringLiteral(""),
        QStringLiteral("sub:"),
        QStringLiteral("drwxr-xr-x 2 u g 1 Mar  4  2012 .."),
        QStringLiteral("-rw-r--r-- 1 u g 1 Mar  4  2012 d"),
        QStringLiteral("ls: cannot open directory '../../etc': Permission denied"),
    };
    QString format;
    TListParserKind kind = lpkNone;
    const TFTPListItems listing = Parse(lines, false, false, u'.', format, kind);
    ASSERT_EQ(listing.Count(), 1);
    EXPECT_EQ(S(listing[0].FileName), "sub/d");
    // A folder named in an error line is checked like an item's name: "../../etc" is logged and
    // not reported as missed.
    EXPECT_TRUE(listing.MissedFolders.empty());
    EXPECT_EQ(S(LoggedNames().join(u'|')), "a/b|../up/c|../../etc");
}

}  // namespace
