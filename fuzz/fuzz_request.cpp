// Request lines as a client may send them, through the server's whole request handling:
// JSON-RPC validation, ids, the statement matcher, sessions and the answer writer. Every answer
// must be one line of valid JSON-RPC.
#include "meterserver/CallHandler.h"
#include "meterserver/ConnectionPool.h"
#include "meterserver/Log.h"
#include "protocol/AnswerWriter.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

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
    if (answer.isEmpty())
        return; // a notification
    if (!answer.endsWith('\n') || answer.count('\n') != 1)
        std::abort();
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(answer, &error).object();
    if (error.error != QJsonParseError::NoError ||
        o.value(QLatin1String("jsonrpc")) != QLatin1String("2.0") ||
        o.contains(QLatin1String("result")) == o.contains(QLatin1String("error")) ||
        !o.contains(QLatin1String("id")))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0)
        std::abort();
    setLogStream(std::fopen("/dev/null", "w"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static AnyStorage storage;
    static ConnectionPool pool(storage, 1, std::chrono::seconds(1));
    // A fresh server each time, so no input inherits another's slow-down.
    ServerContext context{TokenSigner(QByteArray(32, 'f')), {}, pool, {}, nullptr};
    CallHandler handler(context, QStringLiteral("10.0.0.1:1"), QStringLiteral("10.0.0.1"));
    QByteArray answer;
    const auto sink = [&](QByteArrayView bytes) { answer += bytes; };
    QByteArrayView rest(reinterpret_cast<const char*>(data), qsizetype(size));
    // Three lines at most: enough for resume, read, change; and never a slowed-down fourth login.
    for (int line = 0; line < 3 && !rest.isEmpty(); ++line) {
        const qsizetype end = rest.indexOf('\n');
        answer.clear();
        if (!handler.handle(end < 0 ? rest : rest.first(end), sink))
            break;
        checkAnswer(answer);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
    }
    return 0;
}
