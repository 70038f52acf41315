// Request lines as a client may send them, through the server's whole request handling on a
// real event loop: framing, JSON-RPC validation, ids, the statement matcher, sessions, the
// password checks, long answers and the answer writer. Every answer must be one line of valid
// JSON-RPC.
#include "meterserver/ConnectionPool.h"
#include "meterserver/Log.h"
#include "meterserver/LongAnswers.h"
#include "meterserver/PasswordChecks.h"
#include "meterserver/ServerContext.h"
#include "meterserver/ServerLoop.h"
#include "protocol/AnswerWriter.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quellit::meterserver;
using quellit::protocol::AnswerWriter;

namespace {

// Every account exists in class 1 with the password "secret", hashed at the lowest cost: a
// login then costs microseconds instead of a 64 MiB Argon2 run.
class AnyAccount final : public StorageConnection {
  public:
    AnyAccount() {
        char out[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str(out, "secret", 6, crypto_pwhash_OPSLIMIT_MIN,
                              crypto_pwhash_MEMLIMIT_MIN) != 0)
            std::abort();
        m_hash = out;
    }
    void select(Query query, const QStringList& values, AnswerWriter& out) override {
        out.beginDataset();
        out.column("Query");
        for (qsizetype i = 0; i < values.size(); ++i)
            out.column(QByteArray::number(i));
        out.beginRows();
        out.beginRow();
        out.cell(QByteArray::number(int(query)));
        for (const QString& v : values)
            out.cell(v.toUtf8());
        out.endRow();
        out.endDataset();
    }
    std::optional<Account> accountByName(const QString& name) override {
        return Account{1, QStringLiteral("1"), name, m_hash};
    }
    std::optional<Account> accountById(qint64 id) override {
        return Account{id, QStringLiteral("1"), QStringLiteral("operator"), m_hash};
    }
    bool replacePasswordHash(qint64, const QByteArray&, const QByteArray&) override { return true; }
    void addAccount(const QString&, const QString&, const QByteArray&) override {}
    bool classExists(const QString&) override { return true; }
    bool isEmpty() override { return false; }
    QByteArray tokenSecret() override { return QByteArray(32, 'f'); }
    void begin() override {}
    void commit() override {}
    void rollback() override {}
    void insert(const QString&, const QStringList&, const std::vector<QVariant>&) override {}
    bool healthy() override { return true; }
    void readRows(const QString&, const QStringList&,
                  const std::function<void(const std::vector<QVariant>&)>&) override {}
    qint64 rowCount(const QString&) override { return 0; }
    void storeSetting(const QString&, const QString&) override {}

  private:
    QByteArray m_hash;
};

class AnyStorage final : public Storage {
  public:
    void createSchema() override {}
    std::unique_ptr<StorageConnection> connect() override { return std::make_unique<AnyAccount>(); }
    QString describe() const override { return QStringLiteral("fuzz"); }
    QString initCommand() const override { return {}; }
};

void checkAnswer(const QByteArray& answer) {
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(answer, &error).object();
    if (error.error != QJsonParseError::NoError ||
        o.value(QLatin1String("jsonrpc")) != QLatin1String("2.0") ||
        o.contains(QLatin1String("result")) == o.contains(QLatin1String("error")) ||
        !o.contains(QLatin1String("id")))
        std::abort();
}

// The answer that closes every input: all answers before it are complete lines.
const QByteArray Closing =
    R"({"jsonrpc":"2.0","id":"fuzz-end","method":"TServerMethods.EchoString","params":["x"]})";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0)
        std::abort();
    setLogStream(std::fopen("/dev/null", "w"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static AnyStorage storage;
    static ConnectionPool pool(storage, 2, std::chrono::seconds(1));
    // A fresh server each time, so no input inherits another's slow-down.
    ListenerLimits limits;
    ServerContext context(QByteArray(32, 'f'), pool, limits);
    PasswordChecks checks(pool, context.throttle, 1);
    LongAnswers longAnswers(pool, 1);
    context.checks = &checks;
    context.longAnswers = &longAnswers;
    ServerLoops loops(1, context, storage);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        std::abort();
    if (context.budget.admit(QStringLiteral("10.0.0.1")))
        std::abort();
    loops.next().adopt(pair[0], QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.1:1"));

    // Three lines at most: enough for resume, read, change; and never a slowed-down fourth login.
    QByteArray input;
    QByteArrayView rest(reinterpret_cast<const char*>(data), qsizetype(size));
    for (int line = 0; line < 3 && !rest.isEmpty(); ++line) {
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView one = end < 0 ? rest : rest.first(end);
        if (one.size() > 64 * 1024)
            break; // long lines are the listener tests' business
        input += one.toByteArray() + '\n';
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
    }
    input += Closing + '\n';
    QByteArray received;
    qsizetype sent = 0;
    bool closed = false;
    while (!closed && !received.contains("\"fuzz-end\"")) {
        pollfd fd{pair[1], short(POLLIN | (sent < input.size() ? POLLOUT : 0)), 0};
        if (::poll(&fd, 1, 20000) <= 0)
            std::abort(); // the server hung
        if (fd.revents & POLLOUT) {
            const ssize_t n = ::send(pair[1], input.constData() + sent, size_t(input.size() - sent),
                                     MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
        }
        if (fd.revents & (POLLIN | POLLHUP)) {
            char chunk[65536];
            const ssize_t n = ::recv(pair[1], chunk, sizeof chunk, 0);
            if (n > 0)
                received.append(chunk, n);
            else if (n == 0)
                closed = true;
        }
    }
    ::close(pair[1]);
    loops.stop();
    longAnswers.stop();
    checks.stop();
    // A line of the input may be no request at all; what was answered must be whole lines.
    for (const QByteArray& line : received.split('\n')) {
        if (!line.isEmpty())
            checkAnswer(line);
    }
    if (!closed && !received.endsWith('\n'))
        std::abort();
    return 0;
}
