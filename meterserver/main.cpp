/*
 * Command-line entry point of the meter server: it parses the arguments into an Arguments record,
 * then run dispatches on the command to serving, simulation, database maintenance, or account,
 * class and device administration. Usage mistakes travel as UsageError exceptions and help or
 * version requests as HelpWanted or VersionWanted, all caught in main, which turns them into exit
 * codes 2, 0 and 0, while other exceptions end with 1. Serving builds its shared parts in a fixed
 * order (database secret, connection pool, context, password checks, long answers, account watch,
 * event loops, listeners) and stops them in a chosen order once the Qt event loop returns. Signals
 * reach that event loop through a socket pair, since a handler can only write a byte safely.
 */
#include "meterserver/AccountCommands.h"
#include "meterserver/AccountWatch.h"
#include "meterserver/AdminCommands.h"
#include "meterserver/ConnectionPool.h"
#include "meterserver/Inventory.h"
#include "meterserver/Listener.h"
#include "meterserver/LiveReadings.h"
#include "meterserver/Log.h"
#include "meterserver/LongAnswers.h"
#include "meterserver/PasswordChecks.h"
#include "meterserver/PrivateFile.h"
#include "meterserver/ReadingImport.h"
#include "meterserver/ServerContext.h"
#include "meterserver/ServerLoop.h"
#include "meterserver/ServingLock.h"
#include "meterserver/Simulator.h"
#include "meterserver/Storage.h"
#include "meterserver/TlsSession.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <sodium.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quellit::meterserver;

namespace {

// Looks texts up under the QuellitServer context, the same one the QT_TRANSLATE_NOOP markers below
// use, so the marked usage texts find their translations when they are printed.
QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

// Only marked for translation here; main passes it through tr when printing it, both for --help
// and after every usage error.
const char Usage[] = QT_TRANSLATE_NOOP(
    "QuellitServer",
    "usage:\n"
    "  QuellitServer [serve] [--db FILE | --database postgresql://...] [--listen ADDR]...\n"
    "                [--port N] [--workers N] [--db-connections N] [--spill-limit MIB]\n"
    "                [--tls-cert FILE --tls-key FILE | --no-tls] [--database-password-file FILE]\n"
    "                [--mqtt mqtt[s]://USER@HOST:PORT --mqtt-topic T]\n"
    "  QuellitServer init    --db FILE\n"
    "  QuellitServer demo    --db FILE [--devices N] [--days D] [--interval-minutes M] [--seed S]\n"
    "  QuellitServer class add --db FILE [--id N] --name NAME [--city CITY]\n"
    "  QuellitServer class list|rename|remove --db FILE [--id N] [--name NAME] [--city CITY]\n"
    "                [--cascade]   (remove: also its devices, readings and accounts)\n"
    "  QuellitServer device add --db FILE --class ID --name NAME [--id N] [--address TEXT]\n"
    "                [--longitude X --latitude Y]\n"
    "  QuellitServer device list [--class ID] | move --id N --class ID | remove --id N "
    "[--cascade]\n"
    "  QuellitServer device import --db FILE devices.csv   (id,class,name,address,longitude,"
    "latitude)\n"
    "  QuellitServer user add|passwd --db FILE --class ID --name NAME   (password on standard "
    "input)\n"
    "  QuellitServer user list [--class ID] | disable|remove --name NAME\n"
    "  QuellitServer user enable --name NAME   (new password on standard input)\n"
    "  QuellitServer import  --db FILE [--check] [--allow-unknown-devices] [--duplicates "
    "skip|fail]\n"
    "                readings.csv   (header row of column names)\n"
    "  QuellitServer migrate --db FILE --database postgresql://...   (into an empty database)\n"
    "  QuellitServer backup  --db FILE --to FILE   (while the server runs)\n"
    "  QuellitServer restore --from BACKUP --db FILE   (with the server stopped)\n"
    "  QuellitServer simulate --mqtt URL [--mqtt-topic T] [--devices N] [--interval S] "
    "[--rounds R]\n"
    "  QuellitServer --version\n"
    "  --database URL takes its password from --database-password-file FILE, PGPASSFILE or\n"
    "  ~/.pgpass, never from the command line\n"
    "MQTT (serve and simulate):\n"
    "  --mqtt mqtt://USER@HOST:PORT   the broker (mqtts:// for TLS)\n"
    "  --mqtt-topic FILTER            where readings arrive (meters/+/reading; \"+\" is the "
    "device)\n"
    "  --mqtt-password-file FILE      the broker password, first line of FILE\n"
    "  --mqtt-ca FILE                 the CA of the broker's certificate (else the system's)\n"
    "  --mqtt-client-id ID            this server's session at the broker "
    "(quellit-HOST-PORT)\n"
    "  --mqtt-share GROUP             servers of one installation share the readings\n");

// Printed only for --help, after Usage, and not after usage errors.
const char ServeLimits[] = QT_TRANSLATE_NOOP(
    "QuellitServer",
    "serve limits:\n"
    "  --workers N           event-loop threads (one per core)\n"
    "  --db-connections N    long answers stepped at once, each on a database connection (4)\n"
    "  --spill-limit MIB     unread answer a slow client may leave in its spill file (1024)\n"
    "  --max-connections N   logged-in clients at once (500)\n"
    "  --max-per-address N   logged-in connections from one address at once (32)\n"
    "  --max-pre-login N     connections not logged in yet, at once (256)\n"
    "  --max-pre-login-per-address N   of those from one address (16)\n"
    "  --line-timeout S      seconds in which a begun request must be complete (30)\n"
    "  --login-timeout S     seconds a connection may stay silent before logging in (60)\n"
    "encryption:\n"
    "  --tls-cert FILE --tls-key FILE   serve TLS 1.3 with this certificate (PEM) and key\n"
    "  --no-tls              serve without encryption (needed off loopback without a "
    "certificate)\n");

// The parsed command line as parse found it, before any value is checked; run and its helpers read
// options by their full spelling, such as "--db".
struct Arguments {
    // Defaults to serve, so a bare invocation, or one that starts with an option, starts the
    // server.
    QString command = QStringLiteral("serve");
    // Set only for user, class and device, from the word after the command.
    QString subcommand;
    QHash<QString, QString> options; // a repeated option: its last value
    // Kept apart from options because serve listens on each address, while options keeps only the
    // last value: --listen A --listen B gives listens [A, B] and options "--listen" = B.
    QStringList listens;             // every --listen, in order
    // Options that take no value; a repeated flag appears twice, which the contains() checks do
    // not mind.
    QStringList flags;
    // Words that are neither command, subcommand nor option; run accepts them only for import and
    // device import.
    QStringList positional;
};

// Thrown from parse as soon as --help or --version appears, so later arguments are never checked;
// main catches both and exits with 0.
struct HelpWanted {};
struct VersionWanted {};

// Carries a message for the user; main prints it with the usage text and exits with 2, unlike
// other errors, which exit with 1 and show only their message.
class UsageError : public std::runtime_error {
  public:
    explicit UsageError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Skips the program name at index 0, takes a leading word that does not start with "--" as the
// command and, for user, class and device, a second such word as the subcommand, then sorts the
// rest. Example: QuellitServer device remove --id 7 --cascade gives command device, subcommand
// remove, options {--id: 7} and flags [--cascade].
Arguments parse(const QStringList& args) {
    // Options that consume the next argument as their value, whatever it looks like: --name --db
    // stores "--db" as the name.
    static const QStringList valued = {QStringLiteral("--db"),
                                       QStringLiteral("--database"),
                                       QStringLiteral("--listen"),
                                       QStringLiteral("--port"),
                                       QStringLiteral("--devices"),
                                       QStringLiteral("--days"),
                                       QStringLiteral("--interval-minutes"),
                                       QStringLiteral("--seed"),
                                       QStringLiteral("--class"),
                                       QStringLiteral("--name"),
                                       QStringLiteral("--db-connections"),
                                       QStringLiteral("--to"),
                                       QStringLiteral("--max-connections"),
                                       QStringLiteral("--max-per-address"),
                                       QStringLiteral("--max-pre-login"),
                                       QStringLiteral("--max-pre-login-per-address"),
                                       QStringLiteral("--workers"),
                                       QStringLiteral("--spill-limit"),
                                       QStringLiteral("--line-timeout"),
                                       QStringLiteral("--login-timeout"),
                                       QStringLiteral("--id"),
                                       QStringLiteral("--city"),
                                       QStringLiteral("--address"),
                                       QStringLiteral("--longitude"),
                                       QStringLiteral("--latitude"),
                                       QStringLiteral("--from"),
                                       QStringLiteral("--duplicates"),
                                       QStringLiteral("--mqtt"),
                                       QStringLiteral("--mqtt-topic"),
                                       QStringLiteral("--mqtt-password-file"),
                                       QStringLiteral("--mqtt-ca"),
                                       QStringLiteral("--mqtt-client-id"),
                                       QStringLiteral("--mqtt-share"),
                                       QStringLiteral("--interval"),
                                       QStringLiteral("--rounds"),
                                       QStringLiteral("--database-password-file"),
                                       QStringLiteral("--tls-cert"),
                                       QStringLiteral("--tls-key")};
    // Options that stand alone; any other word starting with "--" is refused below.
    static const QStringList flags = {QStringLiteral("--cascade"), QStringLiteral("--check"),
                                      QStringLiteral("--allow-unknown-devices"),
                                      QStringLiteral("--no-tls")};
    static const QStringList withSubcommand = {QStringLiteral("user"), QStringLiteral("class"),
                                               QStringLiteral("device")};
    Arguments a;
    qsizetype i = 1;
    if (i < args.size() && !args[i].startsWith(QLatin1String("--")))
        a.command = args[i++];
    // A command such as import gets no subcommand, so its file name stays positional.
    if (withSubcommand.contains(a.command) && i < args.size() &&
        !args[i].startsWith(QLatin1String("--")))
        a.subcommand = args[i++];
    for (; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            throw HelpWanted{};
        if (arg == QLatin1String("--version"))
            throw VersionWanted{};
        if (valued.contains(arg)) {
            // An option in last place has no value to take.
            if (i + 1 >= args.size())
                throw UsageError(tr("%1 needs a value").arg(arg));
            // The pre-increment moves past the value, so the loop does not read it again as an
            // argument.
            a.options[arg] = args[++i];
            if (arg == QLatin1String("--listen"))
                a.listens << a.options[arg];
        } else if (flags.contains(arg)) {
            a.flags << arg;
        } else if (arg.startsWith(QLatin1String("--"))) {
            throw UsageError(tr("unknown option %1").arg(arg));
        } else {
            a.positional << arg;
        }
    }
    return a;
}

qint64 number(const Arguments& a, const QString& option, qint64 fallback, qint64 low, qint64 high) {
    if (!a.options.contains(option))
        return fallback;
    bool ok = false;
    const qint64 value = a.options[option].toLongLong(&ok);
    if (!ok || value < low || value > high)
        throw UsageError(tr("%1 takes a whole number from %2 to %3, not \"%4\"")
                             .arg(option)
                             .arg(low)
                             .arg(high)
                             .arg(a.options[option]));
    return value;
}

// Used when --mqtt-topic is absent; the help text names the same filter.
const QString DefaultTopic = QStringLiteral("meters/+/reading");

// The --mqtt options, checked before the server starts listening.
std::optional<LiveSettings> mqttOptions(const Arguments& a) {
    // Any --mqtt-... option without --mqtt is refused rather than ignored, so an incomplete setup
    // fails before serving starts; --mqtt-topic counts too, having the same prefix.
    if (!a.options.contains(QStringLiteral("--mqtt"))) {
        for (auto it = a.options.cbegin(); it != a.options.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("--mqtt-")))
                throw UsageError(tr("%1 needs --mqtt URL").arg(it.key()));
        }
        return std::nullopt;
    }
    QString problem;
    // liveSettings either returns settings or leaves a reason in problem, which becomes the usage
    // error below.
    auto settings = liveSettings(a.options.value(QStringLiteral("--mqtt")),
                                 a.options.value(QStringLiteral("--mqtt-topic"), DefaultTopic),
                                 a.options.value(QStringLiteral("--mqtt-password-file")),
                                 a.options.value(QStringLiteral("--mqtt-ca")),
                                 a.options.value(QStringLiteral("--mqtt-client-id")),
                                 a.options.value(QStringLiteral("--mqtt-share")), problem);
    if (!settings)
        throw UsageError(problem);
    return settings;
}

// Written from the SIGINT and SIGTERM handlers of simulate and handed to simulateMeters as its
// stop flag; being atomic, it can be written in a handler and read elsewhere without a data race.
std::atomic<bool> simulationStopped{false};

// Needs only the broker and topic from the MQTT options, and no database is opened. Ranges:
// devices 1 to 1000000, interval 1 second to one day, rounds from 0 with 0 as default, seed from 0
// with 1 as default.
int simulate(const Arguments& a) {
    auto settings = mqttOptions(a);
    if (!settings)
        throw UsageError(tr("simulate needs --mqtt URL"));
    SimulatorOptions options;
    options.broker = settings->broker;
    options.topic = settings->topic;
    options.devices = int(number(a, QStringLiteral("--devices"), options.devices, 1, 1000000));
    options.intervalSeconds =
        int(number(a, QStringLiteral("--interval"), options.intervalSeconds, 1, 24 * 3600));
    options.rounds = number(a, QStringLiteral("--rounds"), 0, 0, 1000000000);
    options.seed = std::uint64_t(
        number(a, QStringLiteral("--seed"), 1, 0, std::numeric_limits<qint64>::max()));
    // Captureless lambdas convert to the plain function pointers std::signal takes; they do
    // nothing but set the flag.
    std::signal(SIGINT, [](int) { simulationStopped = true; });
    std::signal(SIGTERM, [](int) { simulationStopped = true; });
    QTextStream progress(stderr);
    simulateMeters(options, simulationStopped, progress);
    return 0;
}

// A socket pair created in serve: onSignal writes to index 1, and the Qt event loop reads index 0.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls are allowed; write is one, so the
// signal number travels as a single byte to the main thread.
void onSignal(int number) {
    const char byte = char(number);
    // A failed or short write is ignored, as a handler could do nothing about it.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Older databases get the key at the first start; a failure to add it must not stop the server.
void addReadingKey(Storage& storage) {
    try {
        // An empty note means there is nothing to report.
        if (const QString note = storage.addReadingKey(); !note.isEmpty())
            logLine(note);
    } catch (const StorageError& e) {
        // Only logged: the server goes on serving without the key.
        logLine(tr("readings of one device and time cannot be kept unique yet: %1")
                    .arg(QString::fromUtf8(e.what())));
    }
}

// Encryption is the rule; without a certificate only a loopback address or --no-tls may serve.
std::unique_ptr<TlsContext> tlsContext(const Arguments& a,
                                       const std::vector<QHostAddress>& addresses) {
    const bool noTls = a.flags.contains(QStringLiteral("--no-tls"));
    const QString cert = a.options.value(QStringLiteral("--tls-cert"));
    const QString key = a.options.value(QStringLiteral("--tls-key"));
    // Three outcomes come before any address is looked at: --tls-cert or --tls-key together with
    // --no-tls is an error, a certificate without a key (or a key without one) is an error, and
    // both together build a context.
    if (noTls && (!cert.isEmpty() || !key.isEmpty()))
        throw UsageError(tr("give either --tls-cert and --tls-key, or --no-tls"));
    if (cert.isEmpty() != key.isEmpty())
        throw UsageError(tr("--tls-cert and --tls-key go together"));
    if (!cert.isEmpty()) {
        try {
            // A setup failure becomes an AdminError, not a UsageError, since the options
            // themselves were well formed.
            return std::make_unique<TlsContext>(cert, key);
        } catch (const TlsSetupError& e) {
            throw AdminError(QString::fromUtf8(e.what()));
        }
    }
    for (const QHostAddress& address : addresses)
        if (!noTls && !address.isLoopback())
            throw UsageError(tr("clients would reach %1 without encryption: give --tls-cert FILE "
                                "--tls-key FILE, or --no-tls to serve unencrypted")
                                 .arg(address.toString()));
    // An empty pointer means serving without encryption; serve stores it in context.tls as
    // nullptr.
    return {};
}

// Settings of the whole process, made once before any thread starts.
void tuneProcess() {
    // Large buffers go straight back to the system when freed, instead of staying in the
    // thread arenas where glibc would otherwise keep them after a burst.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Every connection holds a socket and database files; the default soft limit of 1024
    // descriptors would stop the server well below its connection limit.
    rlimit files{};
    // Raises only the soft limit, up to the hard one, which an unprivileged process may do; if
    // reading fails, or the soft limit already equals the hard one, nothing changes, and a failed
    // setrlimit is ignored.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

// Turns the options into listening sockets and running loops, blocks in the Qt event loop until a
// stop signal arrives, then shuts down and returns the event loop's exit code. Option mistakes,
// the MQTT ones included, surface before the first listener binds.
int serve(Storage& storage, const Arguments& a) {
    // Until its handler is in place, a reload request must not end the server.
    std::signal(SIGHUP, SIG_IGN);
    const QStringList listens =
        a.listens.isEmpty() ? QStringList{QStringLiteral("127.0.0.1")} : a.listens;
    // Defaults to 1000; --port 0 lets the system choose.
    auto port = quint16(number(a, QStringLiteral("--port"), 1000, 0, 65535));
    std::vector<QHostAddress> addresses;
    for (const QString& listen : listens) {
        QHostAddress address;
        if (!address.setAddress(listen))
            throw UsageError(
                tr("--listen takes an IP address such as 127.0.0.1, not \"%1\"").arg(listen));
        // "::" means every interface, IPv4 too (Qt's AnyIPv6 alone would be IPv6 only).
        if (address == QHostAddress(QHostAddress::AnyIPv6))
            address = QHostAddress(QHostAddress::Any);
        if (std::find(addresses.begin(), addresses.end(), address) != addresses.end())
            throw UsageError(tr("--listen %1 is given twice").arg(listen));
        addresses.push_back(address);
    }

    // Built before the database connection below, so a TLS mistake ends the program before any
    // database work.
    const auto tls = tlsContext(a, addresses);

    ListenerLimits limits;
    limits.maxConnections =
        int(number(a, QStringLiteral("--max-connections"), limits.maxConnections, 1, 10000));
    limits.maxPerAddress =
        int(number(a, QStringLiteral("--max-per-address"), limits.maxPerAddress, 1, 10000));
    limits.maxPreLogin =
        int(number(a, QStringLiteral("--max-pre-login"), limits.maxPreLogin, 1, 10000));
    limits.maxPreLoginPerAddress = int(number(a, QStringLiteral("--max-pre-login-per-address"),
                                              limits.maxPreLoginPerAddress, 1, 10000));
    // The fallback is the current default converted to whole seconds, so the default lives only in
    // ListenerLimits.
    limits.lineTimeout = std::chrono::seconds(number(
        a, QStringLiteral("--line-timeout"),
        std::chrono::duration_cast<std::chrono::seconds>(limits.lineTimeout).count(), 1, 3600));
    limits.loginIdleTimeout = std::chrono::seconds(
        number(a, QStringLiteral("--login-timeout"),
               std::chrono::duration_cast<std::chrono::seconds>(limits.loginIdleTimeout).count(), 1,
               24 * 3600));
    // The option is in MiB and the limit in bytes: the default is shifted down to MiB as the
    // fallback and the result shifted back up. --spill-limit 5 gives 5 << 20 = 5242880 bytes, and
    // the top value of 1024 * 1024 MiB is 2^40 bytes, well inside qint64.
    limits.spillLimit =
        number(a, QStringLiteral("--spill-limit"), limits.spillLimit >> 20, 0, 1024 * 1024) << 20;
    // At most 256 event loops, defaulting to ServerLoops::defaultCount().
    const int workers =
        int(number(a, QStringLiteral("--workers"), ServerLoops::defaultCount(), 1, 256));

    // Shared with every loop through the context; read once here, on a connection that lives only
    // for this block.
    QByteArray secret;
    {
        // Closed again at once: from here on every connection belongs to a loop or the pool.
        const auto db = storage.connect(); // its failures say what to do already
        // A read-only database can neither store a secret nor take the reading key, so it follows
        // its own path below.
        const bool readOnly = db->readOnly();
        try {
            // A writable database that cannot give its secret lacks its tables, so the error names
            // the init command instead of inventing a secret.
            secret = db->tokenSecret();
        } catch (const StorageError& e) {
            if (!readOnly)
                throw AdminError(tr("%1\na new database needs its tables first: %2")
                                     .arg(QString::fromUtf8(e.what()), storage.initCommand()));
            // Nowhere to keep a shared secret: sessions then hold on this server only.
            unsigned char fresh[32];
            // 32 random bytes from libsodium, which main has initialised; sessions signed with
            // them hold only while this process runs.
            randombytes_buf(fresh, sizeof fresh);
            secret = QByteArray(reinterpret_cast<const char*>(fresh), sizeof fresh);
        }
        // Either way the database is usable; only a writable one gets the reading key.
        if (readOnly)
            logLine(tr("database %1 is read-only: the server answers every query, but password "
                       "changes will fail")
                        .arg(storage.describe()));
        else
            addReadingKey(storage);
    }
    // Checked here, before any listener opens, so an MQTT mistake ends serve early.
    auto mqtt = mqttOptions(a);
    // Connections for long answers; the rest of the pool goes to the password checkers. With 16
    // cores the checkers clamp to 4, and with one core or an unknown count (hardware_concurrency
    // returns 0) to 2, so the default pool holds between 4 + 2 and 4 + 4 connections.
    const int longWorkers = int(number(a, QStringLiteral("--db-connections"), 4, 1, 1000));
    // Each Argon2id check takes 64 MiB: a few at once, whatever the load.
    const int checkers = std::clamp(int(std::thread::hardware_concurrency()), 2, 4);
    // Every worker and checker holds at most one connection: none ever waits for the pool.
    ConnectionPool pool(storage, longWorkers + checkers, std::chrono::seconds(10));
    // Holds the secret, pool and limits for the loops; the pointers set below refer to objects of
    // this stack frame, which are stopped explicitly before serve returns.
    ServerContext context(secret, pool, limits);
    context.tls = tls.get();
    // Shares the context's throttle with the password checks.
    PasswordChecks checks(pool, context.throttle, checkers);
    LongAnswers longAnswers(pool, longWorkers);
    context.checks = &checks;
    context.longAnswers = &longAnswers;
    // Kept in an optional built in place, so it can be destroyed on purpose before the loops stop.
    std::optional<AccountWatch> watch(std::in_place, storage, context.sessions);
    ServerLoops loops(workers, context, storage);
    // One port on every address: with --port 0 the first address picks it for all.
    std::vector<std::unique_ptr<Listener>> listeners;
    // Bound addresses as text, for the start-up log line only.
    QStringList listening;
    // With --port 0 the first listener gets a port from the system, and serverPort() writes it
    // back into port, so every later address binds the same number; a fixed port stays unchanged.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        auto listener = std::make_unique<Listener>(context, loops);
        if (!listener->listen(addresses[i], port))
            throw AdminError(tr("cannot listen on %1:%2 (%3); choose a free port with --port N "
                                "(ports below 1024 need administrator rights, --port 0 picks "
                                "any)")
                                 .arg(listens[qsizetype(i)])
                                 .arg(port)
                                 .arg(listener->errorString()));
        port = listener->serverPort();
        const QHostAddress bound = listener->serverAddress();
        listening << (bound.protocol() == QAbstractSocket::IPv6Protocol
                          ? QStringLiteral("[%1]:%2").arg(bound.toString()).arg(port)
                          : QStringLiteral("%1:%2").arg(bound.toString()).arg(port));
        listeners.push_back(std::move(listener));
    }

    // Set up only after every listener has bound, so a failure to bind happens under the default
    // signal behaviour.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        throw AdminError(tr("cannot set up signal handling"));
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    // A write to a socket whose peer has gone would otherwise end the process; with SIGPIPE
    // ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Watches the read end in the main thread's event loop and turns each byte from onSignal into
    // a call of the lambda below.
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, qApp, [] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
        // SIGHUP only logs. SIGINT and SIGTERM tell systemd the service is stopping and end
        // exec(), which starts the shutdown sequence after it.
        if (byte == SIGHUP) {
            // The usual "reload" of a daemon; every setting here is a command-line option.
            logLine(tr("SIGHUP: nothing to re-read, the settings are the command line's; restart "
                       "the server to change them"));
            return;
        }
        sd_notify(0, "STOPPING=1");
        QCoreApplication::quit();
    });
    // Summaries of refused calls once their minute is over, and memory that closed
    // connections left in the threads' arenas back to the system.
    QTimer housekeeping;
    // Runs every two seconds in the main thread; exchange(false) clears the flag while reading it,
    // so one request from the loops leads to one malloc_trim, however often the flag was set in
    // between.
    QObject::connect(&housekeeping, &QTimer::timeout, qApp, [&context] {
        context.refusals.flush(RefusalLog::Clock::now());
        if (context.trimDue.exchange(false))
            malloc_trim(0);
    });
    housekeeping.start(2000);

    // QString::arg fills the lowest remaining placeholder, so the six calls land as %1 addresses,
    // %2 database, %3 loops, %4 pool size, %5 version and %6 encryption, whatever their order in
    // the text.
    logLine(QStringLiteral("QuellitServer listening on %1 (version %5, database %2, %3 event "
                           "loops, %4 database connections, %6)")
                .arg(listening.join(QStringLiteral(", ")))
                .arg(storage.describe())
                .arg(workers)
                .arg(pool.size())
                .arg(QLatin1String(QUELLIT_VERSION))
                .arg(tls ? QStringLiteral("TLS, certificate SHA-256 %1").arg(tls->fingerprint())
                         : QStringLiteral("no encryption")));
    std::unique_ptr<LiveReadings> live;
    // Started after the listeners, since the default client id uses the port actually bound:
    // quellit-HOST-1000, or the system's pick under --port 0.
    if (mqtt) {
        if (mqtt->broker.clientId.isEmpty())
            mqtt->broker.clientId =
                QStringLiteral("quellit-%1-%2").arg(QSysInfo::machineHostName()).arg(port);
        live = std::make_unique<LiveReadings>(storage, std::move(*mqtt));
    }
    // Under systemd (Type=notify) the service counts as started only from here on.
    sd_notify(0, "READY=1");
    // Blocks until a stop signal calls quit. The order after it matters: live readings and
    // listeners go first so no new work arrives, then the account watch, then the loops, the long
    // answers and the checks, and last a final flush of the refusal summaries.
    const int rc = QCoreApplication::exec();
    live.reset();
    for (const auto& listener : listeners)
        listener->close();
    watch.reset(); // it ends sessions through the loops: gone before them
    loops.stop();
    longAnswers.stop();
    checks.stop();
    context.refusals.flush(RefusalLog::Clock::now(), true);
    logLine(tr("QuellitServer stopped"));
    return rc;
}

// Runs one user, class or device subcommand, and treats any command other than user or class as
// device, which run guarantees. Each branch hands storage and the parsed fields to a command
// function that writes its report to out.
void administer(Storage& storage, const Arguments& a, QTextStream& in, QTextStream& out) {
    const auto option = [&](const char* name) { return a.options.value(QLatin1String(name)); };
    const bool cascade = a.flags.contains(QStringLiteral("--cascade"));
    const QString& sub = a.subcommand;
    if (a.command == QLatin1String("user")) {
        const QString classId = option("--class");
        const QString name = option("--name");
        const bool asksPassword = sub == QLatin1String("add") || sub == QLatin1String("passwd") ||
                                  sub == QLatin1String("enable");
        // The prompt goes to standard error, and only on a terminal, so a piped password leaves
        // standard output to the report.
        if (asksPassword && ::isatty(0))
            std::fputs("password: ", stderr);
        if (sub == QLatin1String("add"))
            addUser(storage, classId, name, in, out);
        else if (sub == QLatin1String("passwd"))
            changePassword(storage, classId, name, in, out);
        else if (sub == QLatin1String("list"))
            listAccounts(storage, classId, out);
        else if (sub == QLatin1String("disable"))
            disableAccount(storage, name, out);
        else if (sub == QLatin1String("enable"))
            enableAccount(storage, name, in, out);
        else if (sub == QLatin1String("remove"))
            removeAccount(storage, name, out);
        else
            throw UsageError(tr("user takes add, list, passwd, disable, enable or remove"));
        return;
    }
    if (a.command == QLatin1String("class")) {
        // The last field tells a given --city from an absent one, since option() returns an empty
        // value in both cases.
        ClassFields fields{option("--id"), option("--name"), option("--city"),
                           a.options.contains(QStringLiteral("--city"))};
        if (sub == QLatin1String("add"))
            addClass(storage, fields, out);
        else if (sub == QLatin1String("list"))
            listClasses(storage, out);
        else if (sub == QLatin1String("rename"))
            renameClass(storage, fields, out);
        else if (sub == QLatin1String("remove"))
            removeClass(storage, fields.id, cascade, out);
        else
            throw UsageError(tr("class takes add, list, rename or remove"));
        return;
    }
    // Device subcommands; only import takes a file, and exactly one.
    if (sub == QLatin1String("add"))
        addDevice(storage,
                  {option("--id"), option("--class"), option("--name"), option("--address"),
                   option("--longitude"), option("--latitude")},
                  out);
    else if (sub == QLatin1String("list"))
        listDevices(storage, option("--class"), out);
    else if (sub == QLatin1String("move"))
        moveDevice(storage, option("--id"), option("--class"), out);
    else if (sub == QLatin1String("remove"))
        removeDevice(storage, option("--id"), cascade, out);
    else if (sub == QLatin1String("import") && a.positional.size() == 1)
        importDevices(storage, a.positional.first(), out);
    else if (sub == QLatin1String("import"))
        throw UsageError(tr("device import takes one CSV file"));
    else
        throw UsageError(tr("device takes add, list, move, remove or import"));
}

// A password on the command line is readable by every local user in /proc.
QByteArray databasePassword(const Arguments& a, const QString& url) {
    // Returns the contents of --database-password-file, or an empty array when none is given,
    // which leaves the password to PGPASSFILE or ~/.pgpass; a file without a --database URL is
    // refused.
    const QString file = a.options.value(QStringLiteral("--database-password-file"));
    if (!file.isEmpty() && url.isEmpty())
        throw UsageError(tr("--database-password-file goes with --database URL"));
    const QUrl parsed(url);
    // Both forms count: a password in the URL's user part and a password query item are refused
    // alike.
    if (!url.isEmpty() && (!parsed.password().isEmpty() ||
                           QUrlQuery(parsed).hasQueryItem(QStringLiteral("password"))))
        throw UsageError(tr("the --database URL carries a password, which every local user can "
                            "read in the process list; put it into a file readable by the "
                            "server only and give --database-password-file FILE (or use "
                            "PGPASSFILE or ~/.pgpass)"));
    if (file.isEmpty())
        return {};
    try {
        // Errors from reading the file are rethrown as AdminError, without the usage text.
        return readSecretFile(file);
    } catch (const std::runtime_error& e) {
        throw AdminError(QString::fromUtf8(e.what()));
    }
}

// Dispatches the parsed command. simulate comes first because it needs no database. The other
// commands share the --db default quellit.db and an optional --database URL, whose password is
// read before any command runs, so a bad password option fails even for commands that would not
// use it.
int run(const Arguments& a) {
    QTextStream out(stdout);
    QTextStream in(stdin);
    if (a.command == QLatin1String("simulate"))
        return simulate(a);
    const QString db = a.options.value(QStringLiteral("--db"), QStringLiteral("quellit.db"));
    const QString url = a.options.value(QStringLiteral("--database"));
    const QByteArray password = databasePassword(a, url);
    // Only import and device import accept a file argument; a stray word anywhere else is an error
    // rather than ignored.
    const bool takesFile =
        a.command == QLatin1String("import") ||
        (a.command == QLatin1String("device") && a.subcommand == QLatin1String("import"));
    if (!takesFile && !a.positional.isEmpty())
        throw UsageError(tr("unexpected argument %1").arg(a.positional.first()));
    // Checked before the conflict between --db and --database below, since migrate needs both: the
    // file it reads and the empty database it fills. Here --db must be spelled out, not defaulted.
    if (a.command == QLatin1String("migrate")) {
        if (!a.options.contains(QStringLiteral("--db")) || url.isEmpty())
            throw UsageError(tr("migrate needs --db FILE (from) and --database URL (to)"));
        QTextStream progress(stderr);
        migrateDatabase(*openStorage(db, {}), *openStorage({}, url, password), progress);
        return 0;
    }
    // backup and restore work on the file directly, so a --database URL is refused; restore
    // requires --db spelled out, while backup may use the default.
    if (a.command == QLatin1String("backup")) {
        const QString to = a.options.value(QStringLiteral("--to"));
        if (to.isEmpty() || !url.isEmpty())
            throw UsageError(tr("backup needs --db FILE and --to FILE; back up PostgreSQL with "
                                "pg_dump"));
        QTextStream progress(stderr);
        backupDatabase(db, to, progress);
        return 0;
    }
    if (a.command == QLatin1String("restore")) {
        const QString from = a.options.value(QStringLiteral("--from"));
        if (from.isEmpty() || !a.options.contains(QStringLiteral("--db")) || !url.isEmpty())
            throw UsageError(tr("restore needs --from BACKUP and --db FILE; restore PostgreSQL "
                                "with pg_restore"));
        QTextStream progress(stderr);
        restoreDatabase(from, db, progress);
        return 0;
    }
    if (a.options.contains(QStringLiteral("--db")) && !url.isEmpty())
        throw UsageError(tr("give either --db or --database, not both"));
    const auto storage = openStorage(db, url, password);

    if (a.command == QLatin1String("serve")) {
        tuneProcess();
        // So a restore knows the file is in use (and a server started during one waits).
        std::optional<ServingLock> serving;
        // The lock applies only to a file database. The permission check warns when other users
        // can read the file, and serving goes on anyway.
        if (url.isEmpty())
            serving.emplace(db);
        // Files made before they were kept private hold the same hashes and secret.
        if (url.isEmpty() && QFileInfo(db).permissions().testFlag(QFileDevice::ReadOther))
            logLine(tr("database %1 is readable by every user of this machine, and it holds "
                       "password hashes and the session secret: chmod 0640 %1")
                        .arg(db));
        return serve(*storage, a);
    }
    if (a.command == QLatin1String("init")) {
        initDatabase(*storage, out);
        return 0;
    }
    if (a.command == QLatin1String("demo")) {
        DemoOptions options;
        options.devices = int(number(a, QStringLiteral("--devices"), options.devices, 1, 100000));
        options.days = int(number(a, QStringLiteral("--days"), options.days, 1, 3650));
        options.intervalMinutes = int(
            number(a, QStringLiteral("--interval-minutes"), options.intervalMinutes, 1, 24 * 60));
        options.seed = std::uint64_t(
            number(a, QStringLiteral("--seed"), 1, 0, std::numeric_limits<qint64>::max()));
        createDemo(*storage, options, out);
        return 0;
    }
    if (a.command == QLatin1String("user") || a.command == QLatin1String("class") ||
        a.command == QLatin1String("device")) {
        administer(*storage, a, in, out);
        return 0;
    }
    if (a.command == QLatin1String("import")) {
        if (a.positional.size() != 1)
            throw UsageError(tr("import takes one CSV file"));
        ImportOptions options;
        options.checkOnly = a.flags.contains(QStringLiteral("--check"));
        options.allowUnknownDevices = a.flags.contains(QStringLiteral("--allow-unknown-devices"));
        const QString duplicates =
            a.options.value(QStringLiteral("--duplicates"), QStringLiteral("skip"));
        if (duplicates != QLatin1String("skip") && duplicates != QLatin1String("fail"))
            throw UsageError(tr("--duplicates takes skip or fail, not \"%1\"").arg(duplicates));
        options.failOnDuplicates = duplicates == QLatin1String("fail");
        QTextStream progress(stderr);
        importReadings(*storage, a.positional.first(), options, out, progress);
        return 0;
    }
    throw UsageError(tr("unknown command %1").arg(a.command));
}

} // namespace

// The QCoreApplication must exist before arguments() and tr are used, and sodium_init must succeed
// before any random bytes are drawn; a negative result ends the program with 1.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QuellitServer"));
    if (sodium_init() < 0) {
        std::fputs("QuellitServer: libsodium cannot start\n", stderr);
        return 1;
    }
    QTextStream err(stderr);
    try {
        return run(parse(QCoreApplication::arguments()));
    } catch (const VersionWanted&) {
        QTextStream(stdout) << "QuellitServer " << QUELLIT_VERSION << '\n';
        return 0;
    } catch (const HelpWanted&) {
        QTextStream(stdout) << tr(Usage) << tr(ServeLimits);
        return 0;
    } catch (const UsageError& e) {
        err << "QuellitServer: " << QString::fromUtf8(e.what()) << '\n' << tr(Usage);
        return 2;
    } catch (const std::exception& e) {
        err << "QuellitServer: " << QString::fromUtf8(e.what()) << '\n';
        return 1;
    }
}
