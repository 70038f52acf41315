#pragma once

#include <QHash>
#include <QTcpServer>
#include <QUrl>

// Stands in for the update server on the internet, which cannot be reached from a test: a small
// HTTP/1.1 server on loopback that serves the files of one directory, one request per connection.
class LocalHttpServer final : public QObject {
    Q_OBJECT
  public:
    explicit LocalHttpServer(QString root);

    QUrl url(const QString& path) const;
    // The response for path announces its full length but stops after bytes and hangs up.
    void cutAfter(const QString& path, qint64 bytes) { m_cuts.insert(path, bytes); }
    // Every request must carry these Basic credentials.
    void requireLogin(const QString& user, const QString& password);
    int hits(const QString& path) const { return m_hits.value(path); }

  private:
    void onConnection();
    void answer(QTcpSocket* socket, const QByteArray& head);

    QTcpServer m_server;
    QString m_root;
    QHash<QString, qint64> m_cuts;
    QHash<QString, int> m_hits;
    QByteArray m_authorization;
};
