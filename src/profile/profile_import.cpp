// Reading one profile back from a CSV row or an XML export (profile_export.h).
#include "profile/profile_export.h"

#include "foundation/exceptions.h"
#include "foundation/format_settings.h"
#include "foundation/url_xml_codecs.h"
#include "foundation/xml_document.h"

namespace {

// Dates and times in an import are read as this machine writes them unless the file says otherwise.
void SetLocaleImportFormats(tSyncProfileInfo& p) {
    const TFormatSettings& f = FormatSettings();
    p.ImportDateFormat = f.ShortDateFormat;
    p.ImportTimeFormat = f.LongTimeFormat;
    p.ImportShortTimeFormat = f.ShortTimeFormat;
    p.ImportDateSeparator = f.DateSeparator;
    p.ImportTimeSeparator = f.TimeSeparator;
}

// The "Formats" element of an export file: the exporting machine's date and time formats.
void ReadImportFormats(tSyncProfileInfo& p, const IXMLDomNode& formats) {
    if (!formats.HasChild()) return;
    for (const IXMLDomNode* child : *formats.childNodes()) {
        const QByteArray& name = child->nodeName();
        const QString text = QString::fromUtf8(child->nodeValue());
        if (name == "Date") {
            p.ImportDateFormat = text;
        } else if (name == "Time") {
            p.ImportTimeFormat = text;
        } else if (name == "ShortTime") {
            p.ImportShortTimeFormat = text;
        } else if (name == "DateSeparator") {
            if (text.size() == 1) p.ImportDateSeparator = text.at(0);
        } else if (name == "TimeSeparator") {
            if (text.size() == 1) p.ImportTimeSeparator = text.at(0);
        }
    }
}

}  // namespace

bool tSyncProfileInfo::ImportFromCSVStringList(const QStringList& t, const QStringList& headers) {
    SetLocaleImportFormats(*this);
    const QString firstCell = t.isEmpty() ? QString() : t.at(0);
    if (Name != firstCell) throw Exception(QStringLiteral("Import name mismatch: ") + Name + QStringLiteral(" / ") + firstCell);
    if (headers.size() < t.size())
        throw Exception(QStringLiteral("Line for ") + Name +
                        QStringLiteral(" contains more column than the column headers"));
    TFieldTableScope table(*this);
    // The defaults clear the name; a file whose first column is not "Name" must not leave the
    // profile without one.
    const QString name = Name;
    SetDefaultsFromFieldInfoTable();
    Name = name;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const int row = FieldInfos->IndexOf(headers.at(i));
        if (row < 0) throw Exception(QStringLiteral("Incorrect column header: ") + headers.at(i));
        SetFieldValueText(row, t.at(i));
    }
    return true;
}

bool tSyncProfileInfo::ImportFromXML(const IXMLDomDocument& XML) {
    SetLocaleImportFormats(*this);
    const QString name = Name;
    const std::unique_ptr<IXMLDomNodeList> formats = XML.selectNodes("Formats");
    // Two Formats elements contradict each other: neither is trusted.
    if (formats->Length() == 1) ReadImportFormats(*this, *formats->GetItem(0));

    const std::unique_ptr<IXMLDomNodeList> profiles = XML.selectNodes("Profile");
    TFieldTableScope table(*this);
    SetDefaultsFromFieldInfoTable();
    Name = name;
    bool anySet = false;
    for (const IXMLDomNode* profile : *profiles) {
        // The attribute comes as written: the export escapes "&", "<", quotes and the like.
        if (QString::fromUtf8(EntityDecodeA(profile->getAttribute("Name"), false)) != Name) continue;
        if (!profile->HasChild()) continue;
        for (const IXMLDomNode* group : *profile->childNodes()) {
            if (!group->HasChild()) continue;
            for (const IXMLDomNode* field : *group->childNodes()) {
                const QString key = QString::fromUtf8(field->nodeName());
                const int row = FieldInfos->IndexOf(key);
                if (row < 0) throw Exception(QStringLiteral("Incorrect field: ") + key);
                SetFieldValueText(row, QString::fromUtf8(field->nodeValue()));
                anySet = true;
            }
        }
    }
    return anySet;
}
