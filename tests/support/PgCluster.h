/*
 * Creates a private PostgreSQL cluster in a temporary directory. The constructor picks an
 * installed server, runs initdb and starts the server with pg_ctl, and the destructor stops it. A
 * failure leaves a message in problem() instead of throwing, and the destructor stops only a
 * cluster that started. url(), open() and the tools run through run() all reach the server over
 * the Unix socket in that directory, on port 5432, as the superuser that initdb created.
 */
#pragma once

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

// A throwaway PostgreSQL cluster of its own, reached over a Unix socket in its directory, for
// tests and benchmarks. PostgreSQL refuses to run as root, so as root it runs as the "postgres"
// account. `settings` are extra server settings ("max_connections=20").
class PgCluster final {
  public:
    explicit PgCluster(const QStringList& settings = {}) {
        const QStringList found = QDir(QStringLiteral("/usr/lib/postgresql"))
                                      .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (found.isEmpty()) {
            m_problem = QStringLiteral("no PostgreSQL server installed under /usr/lib/postgresql");
            return;
        }
        // Directories are sorted by name as text, so the chosen one is the last in that order.
        m_bin = QStringLiteral("/usr/lib/postgresql/") + found.last() + QStringLiteral("/bin/");
        // As root, every tool goes through runuser as postgres, and the temporary directory is
        // handed to that account so the server can write its data, log and socket there.
        if (::geteuid() == 0) {
            m_runAs = {QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"),
                       QStringLiteral("--")};
            QProcess::execute(QStringLiteral("chown"), {QStringLiteral("postgres"), m_dir.path()});
        }
        // With no TCP listening, the fixed port only names the socket file, so clusters in
        // different directories do not collide; fsync is off because the data is thrown away.
        QString options = QStringLiteral("-k ") + m_dir.path() +
                          QStringLiteral(" -p 5432 -c listen_addresses='' -c fsync=off");
        for (const QString& s : settings)
            options += QStringLiteral(" -c ") + s;
        // Trust authentication for that superuser means no password is ever needed, and -w makes
        // pg_ctl wait until the server accepts connections, so the constructor returns with it
        // ready.
        if (run(QStringLiteral("initdb"),
                {QStringLiteral("-D"), dataDir(), QStringLiteral("-A"), QStringLiteral("trust"),
                 QStringLiteral("-U"), QStringLiteral("quellit"), QStringLiteral("--no-sync")}) !=
                0 ||
            run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), dataDir(), QStringLiteral("-l"),
                                           logPath(), QStringLiteral("-w"), QStringLiteral("-o"),
                                           options, QStringLiteral("start")}) != 0)
            m_problem = QStringLiteral("cannot start a PostgreSQL cluster");
    }
    ~PgCluster() {
        // Immediate mode stops without a checkpoint, since the data goes with the directory.
        if (m_problem.isEmpty())
            run(QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), QStringLiteral("immediate"),
                 QStringLiteral("-w"), QStringLiteral("stop")});
    }
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    const QString& problem() const { return m_problem; }
    QString url(const QString& database = QStringLiteral("postgres")) const {
        return QStringLiteral("postgresql://quellit@/") + database + QStringLiteral("?host=") +
               m_dir.path() + QStringLiteral("&port=5432");
    }
    QString socketDir() const { return m_dir.path(); }
    QString binDir() const { return m_bin; }
    QString logPath() const { return m_dir.filePath(QStringLiteral("pg.log")); }

    // A connection through Qt's driver under `name`; check isOpen().
    QSqlDatabase open(const QString& name,
                      const QString& database = QStringLiteral("postgres")) const {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        // A host name that starts with a slash is read by libpq as a socket directory rather than
        // a host.
        db.setHostName(m_dir.path());
        db.setPort(5432);
        db.setUserName(QStringLiteral("quellit"));
        db.setDatabaseName(database);
        db.open();
        return db;
    }

    // Runs one of the cluster's tools (psql, pgbench, createdb) as the cluster's owner;
    // the exit code, or -1.
    int run(const QString& tool, const QStringList& args, QByteArray* output = nullptr,
            int timeoutMs = 120000) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // Any launcher prefix comes first, so takeFirst yields runuser or else the tool itself as
        // the program to start.
        QStringList all = m_runAs;
        all << m_bin + tool << args;
        p.start(all.takeFirst(), all);
        p.waitForFinished(timeoutMs);
        if (output)
            *output = p.readAll();
        // A crash gives -1, which keeps it apart from the tool's own exit codes.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    int createDatabase(const QString& name) {
        return run(QStringLiteral("createdb"),
                   {QStringLiteral("-h"), m_dir.path(), QStringLiteral("-U"),
                    QStringLiteral("quellit"), name});
    }

  private:
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }

    QTemporaryDir m_dir;
    QString m_bin;
    QStringList m_runAs;
    QString m_problem;
};
