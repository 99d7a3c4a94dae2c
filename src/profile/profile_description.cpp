#include "profile/profile_description.h"

#include "profile/profile_field_table_texts.h"
#include "profile/sync_profile_base.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/date_format.h"
#include "foundation/shell_folders.h"
#include "profile/sync_selection.h"

namespace {

// Day 37750 (9 May 2003): run times before it are left-overs of profiles that never really ran.
constexpr TDateTime kFirstRealRun = 37750;

const QString kNL = QStringLiteral("\r\n");
const QString kBR = QStringLiteral("<br>");

QString WithoutTrailingSlash(QString s) {
    while (s.size() > 1 && s.endsWith(u'/')) s.chop(1);
    return s;
}

// The selection keeps its folders rooted with '\' and without a drive; on this machine such a
// folder is a '/'-rooted one and is shown that way. The user's documents folder goes by its
// familiar name.
QString SelectionEntryText(QString entry) {
    if (entry.startsWith(u'\\') && !entry.startsWith(QStringLiteral("\\\\"))) entry.replace(u'\\', u'/');
    const QString documents = GetMyDocumentsFolder();
    if (!documents.isEmpty() && WithoutTrailingSlash(entry) == WithoutTrailingSlash(documents))
        return QStringLiteral("My Documents");
    return entry;
}

// The entries of the left folder list, as the prepared (not upper-cased) selection holds them.
QStringList LeftSelectionEntries(tSyncProfileBase& p) {
    p.PrepareFolderAndFileSelection(false);
    QStringList entries;
    if (const TWideStringList* left = p.Selection ? p.Selection->LeftSel.get() : nullptr)
        for (int i = 0; i < left->Count(); ++i) entries.append(left->Strings(i));
    return entries;
}

// The left side given as a list of selected folders; Esc makes an entry safe for the form and NL
// is its line break.
template <typename Escape>
QString SelectedFoldersText(tSyncProfileBase& p, const QString& NL, Escape Esc) {
    const QStringList entries = LeftSelectionEntries(p);
    if (entries.size() == 1) {
        // The one entry as the list's comma text gives it, without its enclosing quotes.
        const TStringListField one = std::make_unique<QStringList>(entries);
        const QString entry = UnquotedValueText(StringListToValueText(one));
        return QStringLiteral("LEFT SIDE ") + QStringLiteral(": ") + Esc(SelectionEntryText(entry)) + NL;
    }
    QString s = QStringLiteral("LEFT FOLDERS") + QStringLiteral(":") + NL;
    for (const QString& entry : entries) s += Esc(SelectionEntryText(entry)) + NL;
    return s + NL;
}

QString ShortTime(TDateTime t) { return FormatDateTime(QStringLiteral("t"), t); }

// "Run Every 1 Hours 30 Minutes " and the like; the blank after each unit stays as it is.
QString RunEveryText(const tSyncProfileBase& p) {
    QString s = QStringLiteral("Run Every ");
    if (p.Hours > 0) s += QString::number(p.Hours) + QStringLiteral(" Hours") + u' ';
    if (p.Mins > 0) s += QString::number(p.Mins) + QStringLiteral(" Minutes") + u' ';
    if (p.Secs > 0) s += QString::number(p.Secs) + QStringLiteral(" Seconds");
    return s;
}

// The schedule lines of a summary; DailyNeedsWholeDays asks for Days = 1 and no hours, minutes
// or seconds before the daily text is given.
QString ScheduleText(const tSyncProfileBase& p, const QString& NL, bool DailyNeedsWholeDays) {
    if (p.RunUponShutDown) return QStringLiteral("Run Profile Upon Logout") + NL + NL;
    if (p.Monthly) return QStringLiteral("Run Monthly") + NL + NL;
    if (p.Days != 0 || !(p.Hours > 0 || p.Mins > 0 || p.Secs > 0)) {
        const bool daily = p.Days == 1 && (!DailyNeedsWholeDays || (p.Hours == 0 && p.Mins == 0 && p.Secs == 0));
        if (!daily) return {};
        QString s = QStringLiteral("Run Daily At") + u' ' + ShortTime(p.OrigTimeOfDay);
        if (LocalNow() >= p.NextDateTime) return s + NL + NL;
        return s + QStringLiteral(" (next: ") + DateToStr(p.NextDateTime) + u')' + NL + NL;
    }
    if (!(p.Hours == 0 && p.Mins == 1 && p.Secs == 0)) return RunEveryText(p) + NL + NL;
    return QStringLiteral("Run Every Minute") + NL + NL;
}

QString PlainText(const QString& s) { return s; }
QString HtmlText(const QString& s) { return s.toHtmlEscaped(); }

}  // namespace

QString ConflictReasonText(TProblemKinds kind) {
    if (kind > pkReadOnlyFolder) return {};
    return ProblemKindTexts[kind];
}

QString tSyncProfileBase::ProfileInfosPlainText(bool Long, bool Last) {
    QString s = QStringLiteral("Name: ") + Name + kNL;
    if (LeftToRight && !RightToLeft) s += QStringLiteral("L -> R") + kNL;
    else if (LeftToRight) s += QStringLiteral("L <> R") + kNL;
    else s += QStringLiteral("L <- R") + kNL;
    if (Long && ScheduledNormally) s += ScheduleText(*this, kNL, false);
    if (Last && LastRun != 0)
        s += QStringLiteral("Last Run") + QStringLiteral(": ") + DateToStr(LastRun) + QStringLiteral(", ") +
             TimeToStr(LastRun) + kNL + QStringLiteral("Result") + QStringLiteral(": ") + LastRunReport + kNL + kNL;
    if (StoredLeftPath != QLatin1String("*"))
        s += QStringLiteral("LEFT SIDE ") + QStringLiteral(": ") + PathForLog(RealLeftPath, true) + kNL;
    else
        s += SelectedFoldersText(*this, kNL, PlainText);
    s += QStringLiteral("RIGHT SIDE") + QStringLiteral(": ") + PathForLog(RealRightPath, true) + kNL;
    return s;
}

// Names, paths and reports are escaped: a profile named "<b>" must not turn into markup.
QString tSyncProfileBase::ProfileInfos(bool Long) {
    QString s = QStringLiteral("Profile Name: ") + HtmlText(Name) + kBR;
    if (LeftToRight && !RightToLeft) s += QStringLiteral("Copy");
    else if (LeftToRight) s += QStringLiteral("Synchronize");
    else s += QStringLiteral("Move");
    s += kBR + kBR;
    if (Long && ScheduledNormally) s += ScheduleText(*this, kBR, true);
    if (Long)
        s += QStringLiteral("Last run on ") + DateToStr(LastRun) + u' ' + QStringLiteral("at") + u' ' +
             TimeToStr(LastRun) + kBR + QStringLiteral("Result") + QStringLiteral(": ") + HtmlText(LastRunReport) +
             kBR + kBR;
    if (StoredLeftPath != QLatin1String("*"))
        s += QStringLiteral("LEFT") + QStringLiteral(": ") + HtmlText(StoredLeftPath);
    else
        s += SelectedFoldersText(*this, kBR, HtmlText);
    s += kBR + QStringLiteral("RIGHT SIDE") + QStringLiteral(": ") + HtmlText(StoredRightPath) + kBR;
    return s;
}

QString tSyncProfileBase::LastRunInfo() const {
    if (LastRun <= kFirstRealRun) return QStringLiteral("Last Run: never");
    QString s = QStringLiteral("Last Run: ") + DateTimeToStr(LastRun);
    if (LastRunReport != QLatin1String("Running")) s += QStringLiteral(" (") + LastRunReport + u')';
    return s;
}

QString tSyncProfileBase::LastSuccessInfo() const {
    if (LastRunNoError > kFirstRealRun && DateToStr(LastRunNoError) != DateToStr(LastRun))
        return QStringLiteral("Last Success: ") + DateToStr(LastRunNoError);
    return {};
}

QByteArray tSyncProfileBase::GetLastCheckPoints() const {
    return QByteArrayLiteral("Checkpoints: ") + LastCheckPoint + '/' + GlobalLastCheckPoint();
}
