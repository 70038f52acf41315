#pragma once

#include "meterserver/Storage.h"

namespace quellit::meterserver {

// SQLite file in WAL mode: every worker thread gets a connection of its own, so readers never
// wait for each other and one long answer does not hold up the rest.
class SqliteStorage final : public Storage {
  public:
    explicit SqliteStorage(QString path);
    void createSchema() override;
    QString addReadingKey() override;
    std::unique_ptr<StorageConnection> connect() override;
    QString describe() const override { return m_path; }
    std::unique_ptr<AccountSignal> watchAccounts() override;
    QString initCommand() const override {
        return QStringLiteral("QuellitServer init --db ") + m_path;
    }

  private:
    QString m_path;
};

} // namespace quellit::meterserver
