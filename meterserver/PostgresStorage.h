#pragma once

#include "meterserver/Storage.h"

namespace quellit::meterserver {

// PostgreSQL through libpq, for installations that outgrow one machine: several servers can
// share one database. Calls borrow connections from the server's pool; long answers come row by
// row (single-row mode) and go straight out, short ones of several clients share a pipeline.
class PostgresStorage final : public Storage {
  public:
    explicit PostgresStorage(QString url);
    void createSchema() override;
    QString addReadingKey() override;
    std::unique_ptr<StorageConnection> connect() override;
    QString describe() const override;
    QString initCommand() const override {
        return QStringLiteral("QuellitServer init --database ") + describe();
    }
    bool sharesRoundTrips() const override { return true; }
    std::unique_ptr<AccountSignal> watchAccounts() override;

  private:
    QString m_url;
};

} // namespace quellit::meterserver
