#pragma once

#include <QString>

#include <exception>

namespace quellit {

// The one error type the client throws: its text is what the operator is shown.
class Error : public std::exception {
  public:
    explicit Error(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}
    const QString& text() const { return m_text; }
    const char* what() const noexcept override { return m_utf8.constData(); }

  private:
    QString m_text;
    QByteArray m_utf8;
};

// The server could not be trusted or the two ends disagree about encryption: the operator must
// see why, even where other connection failures are passed over quietly.
class TrustError : public Error {
  public:
    using Error::Error;
};

// The server asks for encryption and the operator has just said no to switching it on: they
// know, so a start-up need not tell them again.
class SwitchDeclined final : public TrustError {
  public:
    using TrustError::TrustError;
};

} // namespace quellit
