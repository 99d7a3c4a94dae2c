// Profile export and import through the field table: one profile as a CSV row, an XML element, an
// INI-style listing or a command line, and one profile read back from a CSV row or an XML
// document. The operations themselves are members of tSyncProfileInfo (sync_profile_info.h); this
// header holds the formats, the header kinds, the program-wide needed-fields array and the cell
// texts that every layout shares.
//
// Failure contract: exports raise nothing of their own (write errors stay pending as the text
// file's I/O error); imports raise Exception with the messages of their header comments, or the
// conversion and range errors of the value texts.
#pragma once

#include "profile/sync_profile_info.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

// Stored by ordinal in the export command's settings. zqefIni is the profile's storage form, which
// the export command writes with the normal save operation; ExportProfile writes no rows for it.
enum TExportFormats : uint8_t {
    zqefIni = 0,
    zqefCSV = 1,
    zqefXML = 2,
    zqefINIStyle = 3,
    zqefCmdLine = 4,
};

// The file extension of each format, with its dot.
extern const std::array<const char*, 5> ExportFormatExtensions;

// What a CSV header line or an XML header block lists for every row.
constexpr int ehkDescriptions = 0;
constexpr int ehkDefaults = 1;
constexpr int ehkNames = 2;
constexpr int ehkTypes = 3;
constexpr int ehkCategories = 4;

// The rows (indexed like the field table) that at least one profile exported since the last
// clearing holds at a value other than its default. Program-wide and not locked: exports that skip
// default rows must not run on two threads at once.
const std::vector<bool>& GlobalExportFieldsNeeded();
void ClearGlobalExportFieldsNeeded();

// True when a row's value text (dates as "!" day numbers) counts as different from its default
// text. The masks' "all" and "none" words count as empty, and two double quotes as empty against
// an empty text.
bool ExportValueDiffers(const QString& LongKey, const QString& Value, const QString& Default);

// A value as one CSV cell, UTF-8: line breaks become ";"; a text with a comma, a blank or a double
// quote is enclosed in double quotes with its double quotes doubled, so that a CSV reader gives
// back exactly the text.
QByteArray CSVCellText(const QString& Value);
// A value as the INI-style listing writes it: line breaks become ";", UTF-8, never quoted.
QByteArray INIStyleValueText(const QString& Value);
// The XML element name of a category: "Files->Deletions" -> "Files_Deletions",
// "Waiting & Retrying" -> "Waiting_Retrying".
QByteArray XMLCategoryTag(const QString& Category);
