#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

// `QuellitServer serve` as a child process on a free loopback port: the one way tests and benches
// start a server. Its stderr goes to a file (a pipe nobody drains would stall it). When the server
// ended on its own, ended badly, or the running test has failed, its last lines are printed, so a
// crashed server reads as a crash and not as a closed connection.
class ServerProcess final {
  public:
    // QUELLIT_SERVER_BIN (ctest sets it), else the QuellitServer beside this program.
    static QString defaultProgram();

    explicit ServerProcess(QString program = defaultProgram());
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Runs the server through another program, e.g. {"runuser", "-u", "nobody", "--"}.
    void setLauncher(const QStringList& launcher) { m_launcher = launcher; }
    // Starts `serve` with `args` (database and options) and `--port <port>` (0: a free one),
    // logging to `logPath`, and waits until it listens. The port, or 0 when it did not listen
    // (its last lines printed). A given port is how a restart keeps its clients' address.
    quint16 start(const QStringList& args, const QString& logPath, quint16 port = 0);
    // SIGTERM, and waits for the end.
    void stop();
    // SIGKILL on purpose (a crash the test stages), and waits for the end; nothing is reported.
    void kill();

    quint16 port() const { return m_port; }
    qint64 processId() const { return m_pid; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    QString logText() const;
    QString logTail(int lines = 40) const;

  private:
    void reportIfBad(bool stoppedByUs);
    // Prints the log's last lines the moment the server dies, in the middle of the test that
    // saw it go, not only when the server object goes.
    void watch();
    void stopWatching();

    QString m_program;
    QStringList m_launcher;
    QString m_logPath;
    QProcess m_process;
    qint64 m_pid = 0;
    quint16 m_port = 0;
    bool m_started = false;
    int m_stopWatching = -1; // an eventfd
    std::thread m_watcher;
    std::atomic<bool> m_diedWhileWatched = false;
};

// Memory figures of a process from /proc/<pid>/status, in KiB; -1 where missing.
struct ProcessMemory {
    qint64 rssKiB = -1;     // resident now
    qint64 rssAnonKiB = -1; // resident and private: what a leak grows
    qint64 hwmKiB = -1;     // the resident peak
};
// pid 0: this process.
ProcessMemory processMemory(qint64 pid = 0);
// The sockets a process holds open (listening and connected), or -1: a server that has let a
// connection go holds one fewer.
int openSockets(qint64 pid);
