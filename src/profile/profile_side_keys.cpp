/*
 * Turns a profile's texts into stored key values and back. The typed writers encode their text and
 * hand it to WriteSideKeyRaw, which sends it to this thread's INI target if one is set and to the
 * settings store otherwise. The typed readers go through ReadSideKeyRaw and undo the encoding in
 * reverse order. Reads and deletes do not look at the target, so they work on the settings store
 * even during an export.
 */
#include "profile/profile_side_keys.h"

#include "profile/profile_ini_save.h"

#include "foundation/config_locations.h"
#include "foundation/ini_file.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "foundation/settings_store.h"
#include "foundation/url_pieces.h"
#include "platform/code_pages.h"

namespace {

QByteArray keyName(const char* Prefix, const QByteArray& NameForm) { return QByteArray(Prefix) + NameForm; }

QByteArray iniText(const QString& Value) {
    QByteArray r;
    WideToIniValue(Value, 0, r);
    return r;
}

// Where a value is too long for one INI value, it is cut where neither side of the cut is a blank
// (no part loses a blank to trimming) and continued under Name + "_", as the settings store does.
constexpr qsizetype kMinPartLength = 2000;
constexpr int kUnsplitLength = 100000;

// Splits by calling itself: with a limit of 3000 and 7000 bytes without blanks, "k" gets 3000
// bytes, "k_" 3000 and "k__" the last 1000. The first part passes false because its continuation
// is written next; the last part clears what follows it, here from "k___" on.
void writeToTarget(TZQCustomINIFile& Target, const QByteArray& Section, const QByteArray& Name0,
                   const QByteArray& Value0, bool DeleteContinuations) {
    QByteArray name = Name0, value = Value0;
    // A line break would end the entry inside the INI file, so it becomes a blank in both name and
    // value.
    name.replace('\r', ' ').replace('\n', ' ');
    value.replace('\r', ' ').replace('\n', ' ');
    if (name.isEmpty()) return;
    const qsizetype limit = Target.MaxStringLength();
    if (value.size() > limit) {
        // The cut moves back from the limit to a place between two non-blanks, but not below 2000
        // bytes; a long run of blanks is then cut there anyway.
        qsizetype i = limit;
        while (i > kMinPartLength && (value.at(i - 1) == ' ' || value.at(i) == ' ')) --i;
        writeToTarget(Target, Section, name, value.left(i), false);
        writeToTarget(Target, Section, name + '_', value.mid(i), true);
        return;
    }
    Target.WriteString(Section, name, value);
    if (DeleteContinuations && Target.MaxStringLength() < kUnsplitLength) {
        // Parts of a formerly longer value under this name would be joined to it by a reader.
        for (QByteArray part = name + '_'; Target.ValueExists(Section, part); part += '_') Target.DeleteKey(Section, part);
    }
}

}  // namespace

QByteArray EscapedProfileName(const QString& Name) {
    bool escaped = false;
    return EscapeEqualsA(Name, escaped);
}

QByteArray UnescapedProfileName(const QString& Name) { return ToAnsi(Name); }

// An empty options string counts as not stored. When escaping changed nothing, a second lookup
// would read the same key again, so it is skipped.
QByteArray FindStoredProfileName(const QString& Name, QByteArray& Opt) {
    const QByteArray escaped = EscapedProfileName(Name);
    Opt = ReadSideKeyRaw("opt_", escaped, profilekeys::Profiles);
    if (!Opt.isEmpty()) return escaped;
    const QByteArray plain = UnescapedProfileName(Name);
    if (plain == escaped) return escaped;
    Opt = ReadSideKeyRaw("opt_", plain, profilekeys::Profiles);
    return Opt.isEmpty() ? escaped : plain;
}

QByteArray ReadSideKeyRaw(const char* Prefix, const QByteArray& NameForm, const QString& Section) {
    return ReadSettingAnsi(keyName(Prefix, NameForm), ToAnsi(Section), true);
}

void WriteSideKeyRaw(const char* Prefix, const QByteArray& NameForm, const QString& Section,
                     const QByteArray& Value) {
    if (TZQCustomINIFile* target = ProfileKeysTarget()) {
        writeToTarget(*target, ToAnsi(Section), keyName(Prefix, NameForm), Value, true);
        return;
    }
    WriteSettingA(keyName(Prefix, NameForm), Value, Section, true, false, 0, false);
}

void DeleteSideKey(const char* Prefix, const QByteArray& NameForm, const QString& Section) {
    DeleteSettingA(keyName(Prefix, NameForm), Section);
}

QString ReadIniTextKey(const char* Prefix, const QByteArray& NameForm, const QString& Section) {
    return IniValueToWide(ReadSideKeyRaw(Prefix, NameForm, Section));
}

void WriteIniTextKey(const char* Prefix, const QByteArray& NameForm, const QString& Section, const QString& Value) {
    WriteSideKeyRaw(Prefix, NameForm, Section, iniText(Value));
}

QString ReadWrappedKey(const char* Prefix, const QByteArray& NameForm, const QString& Section) {
    return IniValueToWide(UnwrapX(ReadSideKeyRaw(Prefix, NameForm, Section)));
}

void WriteWrappedKey(const char* Prefix, const QByteArray& NameForm, const QString& Section, const QString& Value) {
    WriteSideKeyRaw(Prefix, NameForm, Section, WrapInX(iniText(Value)));
}

QString ReadScrambledKey(const char* Prefix, const QByteArray& NameForm, const QString& Section) {
    const QByteArray raw = ReadSideKeyRaw(Prefix, NameForm, Section);
    // A missing key is answered here, before the unscrambler is given a text without any content.
    if (raw.isEmpty()) return QString();
    return IniValueToWide(UnscrambleWithLength(raw));
}

void WriteScrambledKey(const char* Prefix, const QByteArray& NameForm, const QString& Section,
                       const QString& Value) {
    // The text is made INI-ready first and scrambled second; ReadScrambledKey undoes the two steps
    // in the opposite order.
    WriteSideKeyRaw(Prefix, NameForm, Section, ScrambleWithLength(iniText(Value), true));
}

QString ReadUtf8Key(const char* Prefix, const QByteArray& NameForm, const QString& Section) {
    return QString::fromUtf8(ReadSideKeyRaw(Prefix, NameForm, Section));
}

void WriteUtf8Key(const char* Prefix, const QByteArray& NameForm, const QString& Section, const QString& Value) {
    WriteSideKeyRaw(Prefix, NameForm, Section, Value.toUtf8());
}

// Local names compare exactly, so the documents folder is matched with its case.
QString SubfolderSelectionsToStored(const QString& Selections) {
    QString s = Selections;
    const QString docs = GetPersonalFolder();
    if (!docs.isEmpty()) s.replace(docs, profilekeys::MyDocsMark, Qt::CaseSensitive);
    return QStringLiteral("B:") + s;
}

QString SubfolderSelectionsFromStored(const QString& Stored) {
    QString s = Stored;
    // A stored text without the "B:" is accepted as it is.
    if (s.startsWith(QLatin1String("B:"))) s.remove(0, 2);
    s.replace(profilekeys::MyDocsMark, GetPersonalFolder(), Qt::CaseSensitive);
    return s;
}
