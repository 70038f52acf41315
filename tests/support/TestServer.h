#pragma once

#include "tests/support/ServerProcess.h"

#include <QString>
#include <QTemporaryDir>
#include <QVariant>

// A real QuellitServer on 127.0.0.1 with a fresh SQLite database of its own, for tests. When it
// crashes or a test fails while it runs, its last log lines are printed (see ServerProcess).
// The binary comes from QUELLIT_SERVER_BIN. Failures of the helper itself throw
// std::runtime_error, which Qt Test reports as a failed test.
//
// Standard fixture (withFixture = true):
//
// Sb_Class_Tb: 1 东湖水务 北京 (devices 1..5) | 2 西山热力 天津 (device 6) | 3 南湖物业 上海 (none)
//
// Sb_Tb (Sb_Id, class, Sb_Address, Sb_Name, P_x, P_y), in this insertion order:
//   1  class 1  北京市东城区东直门南大街5号  一号表  116.434  39.940
//   2  class 1  北京市朝阳区建国路88号      二号表  116.470  39.908
//   3  class 1  北京市西城区西单北大街120号 三号表  116.374  39.913   (no readings)
//   4  class 1  北京市海淀区学院路30号      双名表  116.356  39.990
//   5  class 1  北京市海淀区中关村大街27号  双名表  116.316  39.983
//   6  class 2  天津市和平区南京路100号     热力表  117.200  39.120
//
// Sb_Data_Tb (Sb_Data_Id, Sb_Id, time, Zx_Lj, Fx_Lj, Z_Lj, F_Lj, alarm flags Sx/Xx/Kg):
//   1  1  2026-11-01 00:00:00  100.5  2     10.5  0.5   0 0 0
//   2  1  2026-11-01 12:00:00  112    2.25  11.5  0.25  0 0 0
//   3  1  2026-11-02 08:30:00  125    3.25  13    1     1 0 0
//   4  1  2026-11-04 23:59:59  140    3.5   15    0.25  0 0 0   (no reading on 2026-11-03)
//   5  2  2026-11-01 06:00:00  50     0     5     0     0 0 1
//   6  2  2026-11-02 06:00:00  57.5   0     7.5   0     0 1 0
//   7  4  2026-11-01 10:00:00  20     1     2     1     0 0 0
//   8  5  2026-11-01 10:00:00  30     0     3     0     0 0 0
//   9  6  2026-11-01 09:00:00  999    9     9     9     0 0 0
//  10  99 2026-11-02 09:00:00  1      0     1     0     0 0 0   (device 99 does not exist)
// Every reading also has Ss_Ll 12.5, Ss_Ls 1.25, Ll_Bfb 31.25, Zn_Xs 3, Xh_Qc 0.5, Pl_Sx 1000,
// Mc_Dl 0.01, Mc_Kd 50, Md 1, Lc 40, Gbj_Sx 36, Dbj_Sx 2.
// So device 1 sums to Z 22 / F 0.75 on 2026-11-01, 35 / 1.75 over 11-01..11-02, null / null on
// 11-03, 28 / 1.25 over 11-02..11-04 and 50 / 2 over 11-01..11-04.
//
// Suser_Tb (Argon2id hashes at the cheapest limits): 1 operator/secret class 1 |
//   2 other/pass2 class 2 | 3 empty/empty3 class 3
// Gg_Tb: 1 "系统将于周日凌晨维护" (Gg_Tag "2026-12-01") | 2 "请及时核对上月用水量" (Gg_Tag "通知")
class TestServer final {
  public:
    explicit TestServer(bool withFixture = true);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Waits until the server listens; false (with a warning) when it does not. extraArgs go to
    // `serve` (limits such as --login-timeout).
    bool start(const QStringList& extraArgs = {});
    // Stops the server if it runs and starts it again on the port and with the arguments of the
    // last start, as an upgrade does; false when it does not listen again.
    bool restart();
    // The same with other arguments from now on, as an upgrade that changes the service's
    // settings does (e.g. switching TLS on).
    bool restart(const QStringList& extraArgs);
    void stop();                     // SIGTERM, waits for the exit
    void kill() { m_server.kill(); } // SIGKILL on purpose, waits for the exit
    quint16 port() const { return m_server.port(); }
    QString portText() const { return QString::number(port()); }
    QString dbPath() const;
    // Everything the server wrote to stderr so far.
    QString logText() const { return m_server.logText(); }
    qint64 processId() const { return m_server.processId(); }

    void exec(const QString& sql);
    QVariant scalar(const QString& sql) const;
    void addUser(const QString& classId, const QString& name, const QString& password);

    static QString serverBinary();
    // Runs QuellitServer with arguments and stdin; returns the exit code, fills stdout/stderr.
    static int runServerCommand(const QStringList& args, const QByteArray& input = {},
                                QString* out = nullptr, QString* err = nullptr);

  private:
    QTemporaryDir m_dir;
    ServerProcess m_server;
    QString m_connectionName;
    QStringList m_extraArgs;
    quint16 m_lastPort = 0;
};
