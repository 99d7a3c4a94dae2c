// tSyncProfileInfo: the profile with its field table, the one vocabulary through which a profile
// is exported, imported, changed field by field from the command line, reset to documented
// defaults and listed in the run log. Every field of the table is read and written as text
// (profile_field_table_texts.h).
//
// The table is built on demand: RegisterTheFields opens it (nested calls only count) and the
// matching FreeTheFields releases it; every operation that looks rows up needs it open. Pair the
// two with TFieldTableScope so that an exception cannot leave the table open.
//
// Failure contract: SetFieldValueText and ChangeField return false for a malformed composite text
// and an unknown key; a malformed number or date raises the parser's EConvertError (ERangeError for
// a byte outside 0-255), which callers let pass. A row index outside the table raises EListError,
// as does any row operation while the table is closed.
#pragma once

#include "profile/profile_field_table.h"
#include "profile/sync_profile_base.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <memory>

// Export and import (profile_export.h): the types the members below name.
enum TExportFormats : uint8_t;
class TTextFile;
class IXMLDomDocument;

class tSyncProfileInfo : public tSyncProfileBase {
public:
    using tSyncProfileBase::tSyncProfileBase;
    ~tSyncProfileInfo() override;

    void RegisterTheFields();
    void FreeTheFields();
    bool FieldsRegistered() const { return FieldInfos != nullptr; }

    // Every row in registration order set to its default text.
    void SetDefaultsFromFieldInfoTable();

    // The value text of row i; with IntegerDates a Date row is written as "!" and its day number.
    QString GetFieldValueText(int i, bool IntegerDates) const;
    // True when the text was taken or ignored by the type's rules; false for a malformed composite
    // text or an unknown type.
    bool SetFieldValueText(int i, const QString& val);
    // The row under the long key, else under the short key, else (with FieldNamesToo) under the
    // name of the profile field it sets where that differs from both; all ignoring case; -1 when
    // none.
    int FieldIndexOf(const QString& fieldname, bool FieldNamesToo = false) const;
    // The row FieldIndexOf finds; false when none.
    bool ChangeField(const QString& fieldname, const QString& val);
    // For the command-line verbs: as ChangeField, also under the field's own name (the row of
    // "SCAction" is "DeletedFileAction"), but a value the row's type cannot read as given
    // is refused, never taken as something else (a Boolean takes Yes/No, True/False or 1/0 in any
    // case; an enumeration one of its names). False, with Why naming the key, for an unknown key
    // or an unreadable value; the field is then as it was.
    bool ChangeFieldStrictly(const QString& fieldname, const QString& val, QString& Why);

    // Number of rows, and the row at index i (both need the table open).
    int FieldCount() const;
    const QString& FieldName(int i) const;
    const tFieldInfoObject& FieldInfo(int i) const;

    // Nesting count of RegisterTheFields calls still open.
    int FFieldRegisterLevel = 0;
    // Formats for imported date and time texts; empty/null stand for the program-wide ones.
    QString ImportTimeFormat;
    QString ImportShortTimeFormat;
    QString ImportDateFormat;
    QChar ImportDateSeparator;
    QChar ImportTimeSeparator;
    // Long key -> row (owning, registration order, 0 = Name); short key -> the same row.
    std::unique_ptr<TFieldInfoList> FieldInfos;
    std::unique_ptr<TFieldInfoList> ShortNames;

    // ---- Export and import (profile_export.h, profile_export.cpp, profile_import.cpp) ----
    // Writes the profile in one layout into T, which the caller has opened and closes; header
    // lines and blocks as chosen. SkipDefaultItems first adds this profile's marks to the
    // needed-fields array and then leaves out every row without a mark.
    void ExportProfile(TExportFormats AFormat, bool WithDescriptions, bool WithDefaults, bool WithHeaders,
                       bool WithTypes, bool WithCategories, bool SkipDefaultItems, TTextFile& T);
    // The profile in one layout as lines (the command line as one line), skipping rows without a
    // mark; CSV with its names line, XML inside a Profiles element.
    QStringList ExportProfile(TExportFormats AFormat);
    // Marks in the needed-fields array the rows that matter and differ from their defaults.
    void FillGlobalExportFieldsNeeded();
    // One CSV header line resp. one XML header block of the given kind (ehk* constants).
    void WriteCSVLine(TTextFile& T, int Kind, bool SkipDefaultItems);
    void WriteXMLBlock(TTextFile& T, int Kind, bool SkipDefaultItems);
    // The profile from one CSV row (unquoted cells) under its header cells. Raises on a name that
    // is not cell 0, on a row longer than the header and on a header that is no long key.
    bool ImportFromCSVStringList(const QStringList& t, const QStringList& headers);
    // The profile from the Profile elements of the document that carry its name; false when no
    // field was set. Raises on an element that names no field.
    bool ImportFromXML(const IXMLDomDocument& XML);
    // ---- end of export and import ----

protected:
    // A row with a short key, and one without (its long key doubles as short key).
    void RegField(const QString& AName, const QString& AShortName, TFieldAddress AnAddress, TZQTypes AType,
                  const QString& ADescription, const QString& ACategory, const QString& ADefault,
                  const bool* AOnlyIf = nullptr, const bool* AOnlyIf2 = nullptr);
    void RegField(const QString& AName, TFieldAddress AnAddress, TZQTypes AType, const QString& ADescription,
                  const QString& ACategory, const QString& ADefault, const bool* AOnlyIf = nullptr,
                  const bool* AOnlyIf2 = nullptr);

private:
    void RegisterRows();
    const tFieldInfoObject& Row(int i) const;
};

// Opens the profile's field table for the life of the scope.
class TFieldTableScope {
public:
    explicit TFieldTableScope(tSyncProfileInfo& p) : FProfile(p) { FProfile.RegisterTheFields(); }
    ~TFieldTableScope() { FProfile.FreeTheFields(); }
    TFieldTableScope(const TFieldTableScope&) = delete;
    TFieldTableScope& operator=(const TFieldTableScope&) = delete;

private:
    tSyncProfileInfo& FProfile;
};
