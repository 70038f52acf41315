#pragma once

#include "platform/core/IniFile.h"

#include <QString>

#include <memory>
#include <vector>

// One device of the class's device list.
struct Tsb {
    QString Sb_Id;
    QString Sb_Class_Name;
    QString Sb_Address;
    QString Sb_Name;
    QString p_x;
    QString p_y;
    QString Zxlj;
    QString Fxlj;
};

// The client state: process-wide values that the forms read and write directly.
extern std::unique_ptr<quellit::IniFile> Ini_File;
extern QString Server_Host;
extern QString Server_Port;
extern QString Cur_User_Name;
extern QString Cur_User_Pass;
extern QString Cur_Class_Id;
extern QString Cur_Class_Name;
extern QString Cur_City;
extern std::vector<Tsb> Sb_List;
extern QString Cur_Sb_Id;
extern bool All_Data_Flag;
extern int Lj_Days;
extern bool First_Activate;

// Back to the values at program load (tests run several clients in one process).
void ResetClientState();

// Client.ini beside the executable, or in the directory last given to SetClientIniDirectory.
QString ClientIniPath();
// For tests, which run side by side and each need a settings file of their own; an empty
// directory means beside the executable again. Only code can call it: the shipped client reads
// nothing from its environment.
void SetClientIniDirectory(const QString& dir);
