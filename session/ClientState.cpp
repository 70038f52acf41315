/*
 * Defines the process-wide client values declared in the header, a reset back to their load-time
 * defaults, and the path of Client.ini. The directory of that path can be replaced at run time.
 */
#include "session/ClientState.h"

#include <QCoreApplication>
#include <QDir>

std::unique_ptr<quellit::IniFile> Ini_File;
QString Server_Host;
QString Server_Port;
QString Cur_User_Name;
QString Cur_User_Pass;
QString Cur_Class_Id;
QString Cur_Class_Name;
QString Cur_City;
std::vector<Tsb> Sb_List;
QString Cur_Sb_Id;
bool All_Data_Flag = false;
int Lj_Days = 0;
bool First_Activate = false;

void ResetClientState() {
    // This destroys the IniFile object, so code must check Ini_File for null before use after a
    // reset.
    Ini_File.reset();
    Server_Host.clear();
    Server_Port.clear();
    Cur_User_Name.clear();
    Cur_User_Pass.clear();
    Cur_Class_Id.clear();
    Cur_Class_Name.clear();
    Cur_City.clear();
    Sb_List.clear();
    Cur_Sb_Id.clear();
    All_Data_Flag = false;
    Lj_Days = 0;
    First_Activate = false;
}

namespace {
QString g_iniDirectory;
}

QString ClientIniPath() {
    // An empty override falls back to the executable's directory, so SetClientIniDirectory with an
    // empty string restores the default.
    const QString dir =
        g_iniDirectory.isEmpty() ? QCoreApplication::applicationDirPath() : g_iniDirectory;
    return QDir(dir).filePath(QStringLiteral("Client.ini"));
}

void SetClientIniDirectory(const QString& dir) {
    // The value is stored as given with no check; ClientIniPath reads it on every call.
    g_iniDirectory = dir;
}
