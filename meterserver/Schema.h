/*
 * Names the columns of the five tables in their table order, and the positions within a reading
 * where numbers, flags and acquisition time sit.
 */
#pragma once

#include <QStringList>

namespace quellit::meterserver::schema {

// Column order is part of the contract: "Select *" answers keep it.
inline const QStringList ClassColumns = {
    QStringLiteral("Sb_Class_Id"), QStringLiteral("Sb_Class_Name"), QStringLiteral("Sb_City")};
inline const QStringList DeviceColumns = {
    QStringLiteral("Sb_Id"),   QStringLiteral("Sb_Class_Id"), QStringLiteral("Sb_Address"),
    QStringLiteral("Sb_Name"), QStringLiteral("P_x"),         QStringLiteral("P_y")};
// Twenty-two names: 0 the reading id, 1 the device, 2..17 the sixteen numbers of
// ReadingRow::Numbers, 18..20 its three flags, 21 the time.
inline const QStringList ReadingColumns = {
    QStringLiteral("Sb_Data_Id"),  QStringLiteral("Sb_Id"),  QStringLiteral("Ss_Ll"),
    QStringLiteral("Ss_Ls"),       QStringLiteral("Ll_Bfb"), QStringLiteral("Zn_Xs"),
    QStringLiteral("Xh_Qc"),       QStringLiteral("Pl_Sx"),  QStringLiteral("Mc_Dl"),
    QStringLiteral("Mc_Kd"),       QStringLiteral("Md"),     QStringLiteral("Lc"),
    QStringLiteral("Gbj_Sx"),      QStringLiteral("Dbj_Sx"), QStringLiteral("Zx_Lj"),
    QStringLiteral("Fx_Lj"),       QStringLiteral("Z_Lj"),   QStringLiteral("F_Lj"),
    QStringLiteral("Sx_Bj"),       QStringLiteral("Xx_Bj"),  QStringLiteral("Kg_Bj"),
    QStringLiteral("Sb_Data_Time")};
// The account's class id, as in DeviceColumns, ties the account to one class.
inline const QStringList AccountColumns = {
    QStringLiteral("Suser_Id"), QStringLiteral("Sb_Class_Id"), QStringLiteral("Suser_Name"),
    QStringLiteral("Suser_Pass")};
inline const QStringList AnnouncementColumns = {QStringLiteral("Gg_Id"), QStringLiteral("Gg_Text"),
                                                QStringLiteral("Gg_Tag")};

// Reading positions 2..17 are numbers, 18..20 alarm flags, 21 the acquisition time.
inline constexpr int FirstNumberColumn = 2;
// 17 − 2 + 1 = 16 number columns, matching ReadingRow::Numbers.
inline constexpr int LastNumberColumn = 17;
inline constexpr int FirstFlagColumn = 18;
inline constexpr int LastFlagColumn = 20;
inline constexpr int TimeColumn = 21;

// A Qt date-time pattern of 19 characters, the length of ReadingRow::TimeLength.
inline constexpr char DateTimeFormat[] = "yyyy-MM-dd hh:mm:ss";

} // namespace quellit::meterserver::schema
