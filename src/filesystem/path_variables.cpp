#include "filesystem/path_variables.h"

#include "filesystem/file_list_entry.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/config_locations.h"
#include "foundation/date_format.h"
#include "foundation/date_texts.h"
#include "foundation/env_vars.h"
#include "foundation/file_name_cleaning.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "foundation/shell_folders.h"
#include "foundation/system_info.h"
#include "platform/volumes.h"

#include <QFileInfo>
#include <QList>
#include <QPair>
#include <functional>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

const QString NotebookComputerName = u"NOTEBOOK"_s;

namespace {

std::mutex choicesLock;
QList<QPair<QString, int>>& choices() {
    static QList<QPair<QString, int>> list;
    return list;
}

bool isAsciiLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The first place from From on where Var stands (ignoring case) and no letter follows it.
qsizetype findVariable(const QString& S, const QString& Var, qsizetype From) {
    for (qsizetype p = S.indexOf(Var, From, Qt::CaseInsensitive); p >= 0;
         p = S.indexOf(Var, p + 1, Qt::CaseInsensitive)) {
        const qsizetype after = p + Var.size();
        if (after >= S.size() || !isAsciiLetter(S[after])) return p;
    }
    return -1;
}

void replaceFirst(QString& S, const QString& Var, const std::function<QString()>& Value) {
    const qsizetype p = findVariable(S, Var, 0);
    if (p >= 0) S.replace(p, Var.size(), Value());
}

void replaceAll(QString& S, const QString& Var, const QString& Value) {
    for (qsizetype p = findVariable(S, Var, 0); p >= 0; p = findVariable(S, Var, p + Value.size()))
        S.replace(p, Var.size(), Value);
}

QString dayNoPad(TDateTime T) {
    int y, m, d;
    DecodeDate(T, y, m, d);
    return QString::number(d);
}

QString choiceValue(const QString& Name, const QString& Value) {
    const QStringList list = Value.mid(1).split(u',');
    int chosen = PathVarChoice(Name);
    if (chosen < 1 || chosen > list.size()) {
        chosen = FChoice()->Choose(u"Please choose "_s + Name, list, false, 1);
        if (chosen < 1 || chosen > list.size()) chosen = 1;
        SetPathVarChoice(Name, chosen);
    }
    return list[chosen - 1];
}

void replaceUserVariables(QString& S) {
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = S.indexOf(u'#', from);
        if (open < 0) return;
        const qsizetype close = S.indexOf(u'#', open + 1);
        if (close < 0 || close == open + 1) return;
        const QString name = S.mid(open + 1, close - open - 1);
        QString value = ReadSetting(name, u"Variables"_s);
        if (value.startsWith(u'?') && value.contains(u',')) value = choiceValue(name, value);
        if (value.isEmpty()) {
            from = close + 1;
        } else {
            S.replace(open, close - open + 1, value);
            from = open + value.size();
        }
    }
}

// "$DWMQ[E:,F:]": the letters of a well-formed list and the list's length; 0 when there is none.
qsizetype rotationList(const QString& S, qsizetype After, QString& Letters) {
    if (After >= S.size() || S[After] != u'[') return 0;
    qsizetype i = After + 1;
    Letters.clear();
    while (i < S.size() && S[i] != u']') {
        if (i + 1 >= S.size() || !isAsciiLetter(S[i]) || S[i + 1] != u':') return 0;
        Letters += S[i];
        i += 2;
        if (i < S.size() && S[i] == u',') ++i;
    }
    if (i >= S.size() || Letters.isEmpty()) return 0;
    return i + 1 - After;
}

void replaceRotation(QString& S, TDateTime D) {
    const QString var = u"$DWMQ"_s;
    const qsizetype p = S.indexOf(var, 0, Qt::CaseInsensitive);
    if (p < 0) return;
    QString letters;
    if (const qsizetype length = rotationList(S, p + var.size(), letters)) {
        S.remove(p + var.size(), length);
        const QString letter = RotationLetterForDate(letters, D);
        if (!letter.isEmpty() && !S.isEmpty()) S[0] = letter[0];
    }
    const qsizetype q = S.indexOf(var, 0, Qt::CaseInsensitive);
    if (q >= 0) S.replace(q, var.size(), RotationNameForDate(D));
}

// The mount point of the program file stands in for its drive; "/" gives the empty text, so
// "$PROGDRIVE/data" still reads as a rooted path.
QString programDrive() {
    QString program = ConfigLocations().ProgramFile;
    if (program.isEmpty()) program = QFileInfo(u"/proc/self/exe"_s).symLinkTarget();
    TMountEntry entry;
    if (program.isEmpty() || !FindMountOfPath(program, entry)) return QString();
    QString mount = entry.MountPoint;
    while (mount.endsWith(u'/')) mount.chop(1);
    return mount;
}

}  // namespace

int PathVarChoice(const QString& Name) {
    std::lock_guard<std::mutex> guard(choicesLock);
    for (const auto& c : choices())
        if (c.first.compare(Name, Qt::CaseInsensitive) == 0) return c.second;
    return 0;
}

void SetPathVarChoice(const QString& Name, int Choice) {
    std::lock_guard<std::mutex> guard(choicesLock);
    for (auto& c : choices())
        if (c.first.compare(Name, Qt::CaseInsensitive) == 0) {
            c.second = Choice;
            return;
        }
    choices().append({Name, Choice});
}

void ClearPathVarChoices() {
    std::lock_guard<std::mutex> guard(choicesLock);
    choices().clear();
}

QString ReplacePathVariables(const QString& Path, TDateTime Date) {
    const TDateTime now = LocalNow();
    const TDateTime D = PathVarDate != 0 ? PathVarDate : (Date != 0 ? Date : now);
    const TDateTime Y = D - 1;
    // Credentials go aside so that no variable acts inside a user name or password.
    QString credentials, S;
    SplitCredentialsFromURL(Path, credentials, S);

    replaceUserVariables(S);

    replaceFirst(S, u"$MYNOTEBOOKDOCUMENTS"_s, [] {
        return u"\\\\"_s + NotebookComputerName + u"\\C\\Users\\"_s + LocalUserName + u"\\Documents"_s;
    });
    replaceFirst(S, u"$MYDOCUMENTS"_s, [] { return GetMyDocumentsFolder(); });
    replaceFirst(S, u"$ALLUSERSPROFILE"_s, [] { return GetEnvVar(u"ALLUSERSPROFILE"_s); });
    replaceFirst(S, u"$USERPROFILE"_s, [] { return GetEnvVar(u"USERPROFILE"_s); });
    replaceFirst(S, u"$APPDATA"_s, [] { return GetEnvVar(u"APPDATA"_s); });
    replaceFirst(S, u"$COMMONAPPDATA"_s, [] {
        QString folder = GetAllUsersDataFolder();
        while (folder.size() > 1 && (folder.endsWith(u'/') || folder.endsWith(u'\\'))) folder.chop(1);
        return folder;
    });
    replaceFirst(S, u"$PROGRAMFILES"_s, [] { return GetEnvVar(u"PROGRAMFILES"_s); });
    replaceFirst(S, u"$MAINUSERPROFILE"_s, [] { return MainUserProfile; });
    replaceFirst(S, u"$MAINUSERNAME"_s, [] { return MainUserName; });

    if (S.contains(u'$')) {
        replaceAll(S, u"$2WEEKSDAYS"_s, ABWeekDayName(D));
        replaceAll(S, u"$WEEKDAY"_s, DayOfWeekName(D));
        replaceAll(S, u"$WEEKDAYNUM"_s, DayOfWeekNumber(D));
        replaceAll(S, u"$MONTHWEEKNUM"_s, WeekdayOccurrenceInMonth(D));
        replaceAll(S, u"$WEEKOFYEAR"_s, WeekOfYearStr(D));
        replaceAll(S, u"$YDMONTHWEEKNUM"_s, WeekdayOccurrenceInMonth(Y));
        replaceAll(S, u"$YDWEEKOFYEAR"_s, WeekOfYearStr(Y));
        replaceAll(S, u"$HOUR"_s, HourStr(D));
        replaceAll(S, u"$MONTH"_s, MonthNameEnglish(D));
        replaceAll(S, u"$MONTHNUM"_s, MonthStr(true, D));
        replaceAll(S, u"$MONTHNUMSD"_s, MonthStr(false, D));
        replaceAll(S, u"$MONTHDAY"_s, DayOfMonth2(D));
        replaceAll(S, u"$DAYOFMONTH"_s, DayOfMonth2(D));
        replaceAll(S, u"$DAYOFMONTHSD"_s, dayNoPad(D));
        replaceAll(S, u"$YEAR"_s, YearStr(D));
        replaceAll(S, u"$YESTERDAY"_s, DayOfMonth2(Y));
        replaceAll(S, u"$YESTERDAYSD"_s, dayNoPad(Y));
        replaceAll(S, u"$YDMONTHNUM"_s, MonthStr(true, Y));
        replaceAll(S, u"$YDMONTHNUMSD"_s, MonthStr(false, Y));
        replaceAll(S, u"$YDYEAR"_s, YearStr(Y));
        replaceAll(S, u"$YDWEEKDAY"_s, DayOfWeekName(Y));

        replaceRotation(S, D);

        auto first = [&S](const QString& Var, const std::function<QString()>& Value) {
            const qsizetype p = S.indexOf(Var, 0, Qt::CaseInsensitive);
            if (p >= 0) S.replace(p, Var.size(), Value());
        };
        first(u"$PROGDRIVE"_s, programDrive);
        first(u"$DATE"_s, [D] { return MakeValidFileName(DateToISOStr(D), false); });
        first(u"$TIME"_s, [now] { return MakeValidFileName(TimeToStr(now), false); });
    }

    return InsertCredentialsIntoURL(ExpandEnvVars(S), credentials);
}

QString ProfileMutexName(const QString& ProfileName) {
    return u"Global\\quorvanta$qarn$profilerunningmutex$"_s + ShiftReservedChars(ProfileName);
}
