// A concrete profile with its field table, and a value text per row type that differs from the
// row's default, for tests that drive every row of the table.
#pragma once

#include "profile/profile_field_table_texts.h"
#include "profile/sync_profile_info.h"

#include "test_profile.h"

#include "foundation/date_texts.h"

#include <map>

using TFieldTableTestProfile = TConcreteProfile<tSyncProfileInfo>;

// A value text of the row's type that differs from the row's default; Date rows take the
// non-integer form, which is also how GetFieldValueText(i, false) writes them. The FTP settings
// text names SFTP (method 3), so the SSH options show while a side is remote.
inline QString NonDefaultFieldText(const tFieldInfoObject& row) {
    TDateTime date = 0, time = 0, dateTime = 0;
    TryEncodeDate(2021, 3, 4, date);
    TryEncodeTime(5, 6, 7, 0, time);
    TryEncodeDateTime(2022, 11, 30, 17, 45, 12, 0, dateTime);
    static const std::map<TZQTypes, QString> enumValues = {
        {zqtypeTSizeConflictAction, QStringLiteral("scaCopyLargerFile")},
        {zqtypeTDCActions, QStringLiteral("dcaPrompt")},
        {zqtypeTSCActions, QStringLiteral("scaDeletePermanently")},
        {zqtypeTMVActions, QStringLiteral("mvaNot")},
        {zqtypetCPStrategies, QStringLiteral("cpRelativeToPreceding")},
        {zqtypetVolumeShadowModes, QStringLiteral("vsEarly")},
        {zqtypetMoveModes, QStringLiteral("mmDeleteIdenticalSource")},
        {zqtypetDWMQY, QStringLiteral("cAllTime")},
        {zqtypetRemoveCheckpoints, QStringLiteral("rcAllUnneeded")},
        {zqtypeTFolderMappingModes, QStringLiteral("sfmDirect")},
        {zqtypeTLinkAction, QStringLiteral("laAnalyze")},
    };
    switch (row.FType) {
    case zqtypeBoolean: return row.FDefault == QLatin1String("Yes") ? QStringLiteral("No") : QStringLiteral("Yes");
    case zqtypeInteger: return QStringLiteral("-4711");
    case zqtypeInt64: return QStringLiteral("123456789012345");
    case zqtypeByte: return QStringLiteral("200");
    case zqtypeFloat: return QStringLiteral("2.75");
    case zqtypeTDateTime: return DateTimeToValueText(dateTime);
    case zqtypeTime: return TimeToValueText(time);
    case zqTypeDate: return DateToValueText(date, false);
    case zqtypeString:
    case zqtypePasswordString: return QStringLiteral("Ärger, \"quoted\" & more");
    case zqtypePathString: return QStringLiteral("/srv/data/Ärger");
    case zqtypeansistring: return QStringLiteral("robocp\u00e9");
    case zqtypeTristate: return QStringLiteral("Yes");
    case zqtypeTFTPSettings: return QStringLiteral("NYNY/1/3/2/20/5/2222/1/8080/0/0/proxy.example,puser:/2/3/1/60/-60/120/client.pem:/Y");
    case zqtypeTSSHOptions: return QStringLiteral("6/NY/1234567/7/200/99/8192/32768/131072/16");
    case zqtypeTNetworkConnections: return QStringLiteral("//nas/share@alice:/YN/123456/marker.txt");
    case zqtypeAdditionalTimesArray: return QStringLiteral("08:30/12:00/18:45/23:15");
    case zqtypeAdditionalTimesBooleanArray: return QStringLiteral("YNNY");
    default: {
        const auto it = enumValues.find(row.FType);
        return it == enumValues.end() ? QString() : it->second;
    }
    }
}
