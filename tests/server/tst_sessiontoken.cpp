// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "meterserver/Credentials.h"

#include <QtTest>

#include <sodium.h>

using quellit::meterserver::passwordGeneration;
using quellit::meterserver::TokenClaims;
using quellit::meterserver::TokenSigner;

// Session tokens: only an unchanged, unexpired token signed with the database's secret counts.
class TestSessionToken final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    void verify_data();
    void verify();
};

void TestSessionToken::verify_data() {
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("accepted");

    // A 32-byte secret for the genuine rows; the "other database's secret" row swaps in a
    // different 32-byte secret, so only the key differs.
    const QByteArray secret(32, 's');
    const TokenSigner signer(secret);
    // Issued for account 7 and class "1.5", expiring at 1000. The tampered rows below are made by
    // text replacement, so each relies on the token containing "v2.7.", ".1000." and the encoded
    // generation literally; if a piece were absent, replace would leave the token genuine and that
    // row would be accepted.
    const QByteArray token =
        signer.issue(TokenClaims{7, "1.5", passwordGeneration("$argon2id$a")}, 1000);
    QByteArray otherAccount = token;
    otherAccount.replace("v2.7.", "v2.8.");
    const auto encoded = [](const QByteArray& hash) {
        return passwordGeneration(hash).toBase64(QByteArray::Base64UrlEncoding |
                                                 QByteArray::OmitTrailingEquals);
    };
    QByteArray otherGeneration = token;
    otherGeneration.replace(encoded("$argon2id$a"), encoded("$argon2id$b"));
    QByteArray laterExpiry = token;
    laterExpiry.replace(".1000.", ".9999.");

    QTest::newRow("genuine") << token << secret << qint64(999) << true;
    // A time equal to the expiry is already refused: 999 passes, 1000 does not.
    QTest::newRow("expired") << token << secret << qint64(1000) << false;
    QTest::newRow("other account") << otherAccount << secret << qint64(999) << false;
    QTest::newRow("other password generation") << otherGeneration << secret << qint64(999) << false;
    // At 1500 the signed expiry of 1000 has passed while the edited 9999 has not, so only the
    // signature check can reject this token.
    QTest::newRow("stretched expiry") << laterExpiry << secret << qint64(1500) << false;
    QTest::newRow("other database's secret")
        << token << QByteArray(32, 't') << qint64(999) << false;
    // Four fewer characters drop three bytes from the end of the signature.
    QTest::newRow("signature cut short")
        << token.left(token.size() - 4) << secret << qint64(999) << false;
    QTest::newRow("empty") << QByteArray() << secret << qint64(0) << false;
    // Texts a lenient decoder would read as the same signature.
    QTest::newRow("junk appended") << token + "!!" << secret << qint64(999) << false;
    QTest::newRow("blank inside the signature")
        << QByteArray(token).insert(token.size() - 5, ' ') << secret << qint64(999) << false;
    QByteArray spareBits = token;
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // 32 bytes leave two unused bits in the last character.
    spareBits.back() = alphabet[alphabet.indexOf(token.back()) ^ 1];
    QTest::newRow("last character changed") << spareBits << secret << qint64(999) << false;
}

void TestSessionToken::verify() {
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, secret);
    QFETCH(qint64, now);
    QFETCH(bool, accepted);

    // An empty optional means refused; claims are read only for rows that expect acceptance.
    const auto claims = TokenSigner(secret).verify(token, now);
    QCOMPARE(claims.has_value(), accepted);
    if (accepted) {
        QCOMPARE(claims->accountId, 7);
        QCOMPARE(claims->classId, QString("1.5")); // a dot inside the class survives
        QCOMPARE(claims->passwordGeneration, passwordGeneration("$argon2id$a"));
    }
}

QTEST_GUILESS_MAIN(TestSessionToken)
#include "tst_sessiontoken.moc"
