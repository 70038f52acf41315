#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace quellit::protocol {

// The fourteen statements the client may send. The server runs only these: it matches the text
// exactly and binds the values into statements of its own.
enum class Statement {
    ClassRecord = 1,
    ClassDevices = 2,
    ClassDevicesLj = 3,
    LatestDeviceReading = 4,
    DeviceByName = 5,
    ClassReadings = 6,
    LatestClassReadings = 7,
    DeviceNameLookup = 8,
    DeviceReadings = 9,
    PeriodSums = 10,
    LoginCheck = 11,
    Announcements = 12,
    AccountCheck = 13,
    PasswordUpdate = 14,
};

inline constexpr int StatementCount = 14;

// Template texts, character for character; index = statement number - 1.
inline constexpr std::array<const char*, StatementCount> StatementTemplates = {
    "Select * from Sb_Class_Tb where Sb_Class_Id=\"%s\"",
    "Select * from Sb_Tb Where Sb_class_Id=\"%s\"",
    "Select * from Sb_Tb where Sb_Class_Id=\"%s\"",
    "Select * from Sb_Data_Tb Where Sb_Id=\"%s\" ORDER BY Sb_Data_Id desc LIMIT 1",
    "Select * from Sb_Tb Where (Sb_Name=\"%s\") and (Sb_Class_Id=\"%s\")",
    "select * from Sb_Data_Tb where sb_Id in (select Sb_Id FROM sb_tb where Sb_Class_Id=\"%s\")",
    "select * from Sb_Data_Tb where Sb_Data_Id in (select max(Sb_Data_Id) from Sb_Data_Tb where "
    "Sb_Id in (select Sb_Id from Sb_Tb where Sb_Class_Id=\"%s\") group by Sb_Id)",
    "Select Sb_Name from Sb_Tb where Sb_Id=\"%s\"",
    "select * from Sb_Data_Tb Where Sb_Id=(Select Sb_Id from Sb_Tb where Sb_Class_Id=\"%s\" and "
    "Sb_Name=\"%s\")",
    "SELECT SUM(Z_Lj)  as Z_Lj , SUM(F_Lj)  as F_Lj  FROM Sb_Data_Tb where date(Sb_Data_Time) "
    "between \"%s\" and  \"%s\" and Sb_Id= (select Sb_Id from Sb_Tb where Sb_Name= \"%s\")",
    "Select * from Suser_Tb where Suser_Name=\"%s\" and  Suser_Pass=\"%s\"",
    "Select * from Gg_Tb",
    "Select * from Suser_Tb Where Sb_Class_Id=\"%s\" and Suser_name=\"%s\" and Suser_Pass=\"%s\"",
    "UPDATE Suser_Tb SET Suser_Pass=\"%s\" Where Sb_Class_Id=\"%s\" and Suser_name=\"%s\" and "
    "Suser_Pass=\"%s\"",
};

QString statementTemplate(Statement statement);
int parameterCount(Statement statement);

// Replaces each %s left to right with a value, doubling every " inside a value so that the
// value cannot end its quotes early. Throws std::invalid_argument on a wrong value count.
QString buildStatement(Statement statement, const QStringList& values);

} // namespace quellit::protocol
