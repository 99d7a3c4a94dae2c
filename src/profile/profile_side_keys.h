// The keys a profile is stored under in the settings store. Every key is a prefix followed by the
// profile's name in escaped 8-bit form (EscapeEqualsA: 0xFF doubled, '=' as 0xFF 0xFE), so a name
// may hold '=' even in an INI file. Configurations written before the escaping keep the plain
// 8-bit name; readers and the deleter fall back to that form when no options string is stored
// under the escaped one, and then use it for every other key of the same operation.
//
// Value forms: INI text (WideToIniValue without length limit), wrapped INI text ("X" + text + "X",
// so leading and trailing blanks survive the INI file), scrambled INI text (ScrambleWithLength),
// UTF-8 text. Writes go through WriteSettingA with the usual flags, reads through ReadSettingAnsi
// with continuation parts joined.
//
// Failure contract: nothing here raises; a missing key reads as an empty text.
#pragma once

#include <QByteArray>
#include <QString>

// Sections and prefixes of the options string and the side keys.
namespace profilekeys {
inline const QString Profiles = QStringLiteral("Profiles");
inline const QString BaseFolderItems = QStringLiteral("BaseFolderItems");
inline const QString FileMasks = QStringLiteral("FileMasks");
inline const QString ExcludeMasks = QStringLiteral("ExcludeMasks");
inline const QString Reports = QStringLiteral("Reports");
inline const QString MoveDeletedFilesInto = QStringLiteral("MoveDeletedFilesInto");
inline const QString MoveDeletedFilesIntoR = QStringLiteral("MoveDeletedFilesIntoR");
inline const QString ExecuteBefore = QStringLiteral("ExecuteBefore");
inline const QString ExecuteAfter = QStringLiteral("ExecuteAfter");
inline const QString IntermediateRightPath = QStringLiteral("IntermediateRightPath");
inline const QString FolderMasks = QStringLiteral("FolderMasks");
inline const QString VSSWriters = QStringLiteral("VSSWriters");
inline const QString TargetVolumeLabels = QStringLiteral("TargetVolumeLabels");
inline const QString RemoteServiceOptions = QStringLiteral("RemoteServiceOptions");
inline const QString RunAsUser = QStringLiteral("RunAsUser");
inline const QString Restrictions = QStringLiteral("Restrictions");
inline const QString DeviatingDatabaseNames = QStringLiteral("DeviatingDatabaseNames");
inline const QString DBLeftBasePaths = QStringLiteral("DBLeftBasePaths");
inline const QString DBRightBasePaths = QStringLiteral("DBRightBasePaths");
inline const QString CustomSettings = QStringLiteral("CustomSettings");
inline const QString Main = QStringLiteral("Main");

// What stands for the user's documents folder in a stored sub-folder selection.
inline const QString MyDocsMark = QStringLiteral("??MYDOCS??");
}  // namespace profilekeys

// The name as it appears in new keys.
QByteArray EscapedProfileName(const QString& Name);
// The name converted to 8-bit without escaping, as configurations before the escaping stored it.
QByteArray UnescapedProfileName(const QString& Name);

// The form of the name the profile's options string is stored under: the escaped form when it
// holds a string there, else the unescaped form when that does. Opt receives the stored string
// (empty when neither has one); the result is the form found, or the escaped form when none.
QByteArray FindStoredProfileName(const QString& Name, QByteArray& Opt);

// One side key: Prefix + NameForm in Section.
QByteArray ReadSideKeyRaw(const char* Prefix, const QByteArray& NameForm, const QString& Section);
void WriteSideKeyRaw(const char* Prefix, const QByteArray& NameForm, const QString& Section,
                     const QByteArray& Value);
void DeleteSideKey(const char* Prefix, const QByteArray& NameForm, const QString& Section);

QString ReadIniTextKey(const char* Prefix, const QByteArray& NameForm, const QString& Section);
void WriteIniTextKey(const char* Prefix, const QByteArray& NameForm, const QString& Section, const QString& Value);
QString ReadWrappedKey(const char* Prefix, const QByteArray& NameForm, const QString& Section);
void WriteWrappedKey(const char* Prefix, const QByteArray& NameForm, const QString& Section, const QString& Value);
QString ReadScrambledKey(const char* Prefix, const QByteArray& NameForm, const QString& Section);
void WriteScrambledKey(const char* Prefix, const QByteArray& NameForm, const QString& Section,
                       const QString& Value);
QString ReadUtf8Key(const char* Prefix, const QByteArray& NameForm, const QString& Section);
void WriteUtf8Key(const char* Prefix, const QByteArray& NameForm, const QString& Section, const QString& Value);

// The sub-folder selection as "bfs_" stores it: "B:" + the selection with the documents folder
// replaced by "??MYDOCS??"; and the way back (a leading "B:" removed, the mark replaced).
QString SubfolderSelectionsToStored(const QString& Selections);
QString SubfolderSelectionsFromStored(const QString& Stored);
