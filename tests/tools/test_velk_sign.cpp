#include <ctime>
#include <optional>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/patch/list_signature.h"
#include "app/patch/patch_list.h"
#include "sim/patch_list.h"

namespace {
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString& program, const QStringList& arguments, const QString& stdoutFile = {})
{
    QProcess process;
    if (!stdoutFile.isEmpty()) {
        process.setStandardOutputFile(stdoutFile);
    }
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

Run velkSign(const QStringList& arguments, const QString& stdoutFile = {})
{
    return run(QStringLiteral(VELK_SIGN), arguments, stdoutFile);
}

// Stock OpenSSL's check, the one a studio runs by hand.
int opensslVerify(const QString& publicPem, const QString& list)
{
    return run(QStringLiteral("openssl"), {"pkeyutl", "-verify", "-pubin", "-inkey", publicPem, "-rawin",
                                           "-in", list, "-sigfile", list + ".sig"})
        .exitCode;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The release line of a list, read as the launcher reads it.
std::optional<velk::sim::ListRelease> releaseOf(const QByteArray& list)
{
    const std::optional<velk::ListRelease> release = velk::ListRelease::of(velk::PatchList::parse(list));
    if (!release) {
        return std::nullopt;
    }
    return velk::sim::ListRelease{.sequence = release->sequence,
                                  .expires = static_cast<std::time_t>(release->expires.toSecsSinceEpoch())};
}

// A folder with one file, and a key pair.
struct Release {
    QTemporaryDir dir;
    QString folder = dir.filePath("release");
    QString privatePem = dir.filePath("private.pem");
    QString publicPem = dir.filePath("public.pem");

    Release()
    {
        QDir().mkpath(folder);
        writeAll(folder + "/game.bin", "game");
        velkSign({"keygen", privatePem, publicPem});
    }
};
} // namespace

class TestVelkSign : public QObject {
    Q_OBJECT
private slots:
    void keygenMakesAPairAndNeverReplacesIt()
    {
        QTemporaryDir dir;
        const QString privatePem = dir.filePath("private.pem");
        const QString publicPem = dir.filePath("public.pem");
        const Run made = velkSign({"keygen", privatePem, publicPem});
        QCOMPARE(made.exitCode, 0);
        QCOMPARE(QFileInfo(privatePem).permissions() &
                     ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
                 QFile::Permissions());
        const QByteArray privateKey = readAll(privatePem);
        QVERIFY(privateKey.startsWith("-----BEGIN PRIVATE KEY-----\n")); // PKCS#8
        const QByteArray publicKey = readAll(publicPem);
        QVERIFY(publicKey.startsWith("-----BEGIN PUBLIC KEY-----\n"));
        // The build setting's value is printed, the middle line of public.pem.
        QVERIFY(made.err.contains("VELK_UPDATE_PUBLIC_KEY=" + publicKey.split('\n').value(1) + "\n"));

        QCOMPARE(velkSign({"keygen", privatePem, dir.filePath("other.pem")}).exitCode, 1);
        QCOMPARE(velkSign({"keygen", dir.filePath("other.pem"), publicPem}).exitCode, 1);
        QVERIFY(!QFile::exists(dir.filePath("other.pem")));
        QCOMPARE(readAll(privatePem), privateKey);
        QCOMPARE(readAll(publicPem), publicKey);
    }

    // keygen, list, sign; stock OpenSSL accepts the signature and refuses it after any change.
    void signedListPassesOpenSsl()
    {
        QTemporaryDir dir;
        const QString release = dir.filePath("release");
        QVERIFY(QDir().mkpath(release + "/data"));
        QVERIFY(writeAll(release + "/velk_launcher", "launcher bytes"));
        QVERIFY(writeAll(release + "/data/a.png", QByteArray(70000, 'p')));
        const QString privatePem = dir.filePath("private.pem");
        const QString publicPem = dir.filePath("public.pem");
        QCOMPARE(velkSign({"keygen", privatePem, publicPem}).exitCode, 0);

        // Written into the folder it lists: the list leaves itself out.
        const QString list = release + "/list.txt";
        const QString base = "https://cdn.example.com/launcher/1.0.1";
        QCOMPARE(velkSign({"list", release, base}, list).exitCode, 0);
        const QByteArray text = readAll(list);
        QVERIFY(!text.contains("list.txt"));
        QCOMPARE(text.toStdString(),
                 velk::sim::makePatchList(release.toStdString(), base.toStdString(), list.toStdString(),
                                          {.release = releaseOf(text)}));
        QCOMPARE(text.count("\tsha256:"), 2);

        const Run signedList = velkSign({"sign", privatePem, list});
        QCOMPARE(signedList.exitCode, 0);
        QCOMPARE(readAll(list + ".sig").size(), 64);
        QCOMPARE(opensslVerify(publicPem, list), 0);
        QCOMPARE(velkSign({"verify", publicPem, list}).exitCode, 0);

        for (const qsizetype at : {qsizetype(0), text.indexOf("sha256:") + 10, text.size() - 1}) {
            QByteArray changed = text;
            changed[at] = static_cast<char>(changed[at] ^ 0x01);
            QVERIFY(writeAll(list, changed));
            QVERIFY2(opensslVerify(publicPem, list) != 0, qPrintable(QString::number(at)));
            QVERIFY(velkSign({"verify", publicPem, list}).exitCode != 0);
        }

        // Signed by another key: refused as well.
        QVERIFY(writeAll(list, text));
        QCOMPARE(velkSign({"keygen", dir.filePath("other.pem"), dir.filePath("other.pub")}).exitCode, 0);
        QCOMPARE(velkSign({"sign", dir.filePath("other.pem"), list}).exitCode, 0);
        QVERIFY(opensslVerify(publicPem, list) != 0);
        QVERIFY(velkSign({"verify", publicPem, list}).exitCode != 0);
    }

    // The release line velk-sign writes: a sequence that grows by itself from list to list unless
    // given, and an expiry that no list may already have passed.
    void listCarriesItsRelease_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<qint64>("sequence");   // -1: the time it was made
        QTest::addColumn<QDateTime>("expires"); // null: `days` after it was made
        QTest::addColumn<int>("days");
        QTest::newRow("defaults") << QStringList() << 0 << qint64(-1) << QDateTime() << 30;
        QTest::newRow("a week") << QStringList{"--valid-days", "7"} << 0 << qint64(-1) << QDateTime() << 7;
        QTest::newRow("a sequence and an expiry")
            << QStringList{"--sequence", "42", "--expires", "2030-01-01T00:00:00Z"} << 0 << qint64(42)
            << QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC) << 0;
        QTest::newRow("an expiry in the past")
            << QStringList{"--expires", "2020-01-01T00:00:00Z"} << 1 << qint64(0) << QDateTime() << 0;
        QTest::newRow("an expiry of another form")
            << QStringList{"--expires", "2030-01-01"} << 2 << qint64(0) << QDateTime() << 0;
        QTest::newRow("an expiry and days")
            << QStringList{"--expires", "2030-01-01T00:00:00Z", "--valid-days", "3"} << 2 << qint64(0)
            << QDateTime() << 0;
        QTest::newRow("a negative sequence")
            << QStringList{"--sequence", "-1"} << 2 << qint64(0) << QDateTime() << 0;
        QTest::newRow("a sequence of 19 digits")
            << QStringList{"--sequence", "1000000000000000000"} << 2 << qint64(0) << QDateTime() << 0;
        QTest::newRow("a sequence twice")
            << QStringList{"--sequence", "1", "--sequence", "2"} << 2 << qint64(0) << QDateTime() << 0;
    }
    void listCarriesItsRelease()
    {
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(qint64, sequence);
        QFETCH(QDateTime, expires);
        QFETCH(int, days);
        Release release;
        const QString list = release.dir.filePath("list.txt");
        const qint64 before = std::time(nullptr);
        const Run made =
            velkSign(QStringList{"list"} + options + QStringList{release.folder, "https://x/1"}, list);
        const qint64 after = std::time(nullptr);
        QCOMPARE(made.exitCode, exitCode);
        if (exitCode != 0) {
            QVERIFY(readAll(list).isEmpty());
            return;
        }
        const std::optional<velk::sim::ListRelease> written = releaseOf(readAll(list));
        QVERIFY(written);
        if (sequence < 0) {
            QVERIFY(written->sequence >= before && written->sequence <= after);
        } else {
            QCOMPARE(written->sequence, sequence);
        }
        QCOMPARE(static_cast<qint64>(written->expires),
                 expires.isNull() ? written->sequence + days * 86400 : expires.toSecsSinceEpoch());
        // The signature covers the line like every other byte.
        QCOMPARE(velkSign({"sign", release.privatePem, list}).exitCode, 0);
        QCOMPARE(opensslVerify(release.publicPem, list), 0);
    }

    // verify applies the launcher's checks to the release line and says plainly when a list expired.
    void verifyChecksTheRelease_data()
    {
        QTest::addColumn<QString>("line"); // the second header line, "" for the release below
        QTest::addColumn<qint64>("expires");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        const std::time_t future = std::time(nullptr) + 86400;
        const std::time_t past = std::time(nullptr) - 60;
        QTest::newRow("good") << QString() << qint64(future) << 0
                              << "Release sequence 7, expires " +
                                     QString::fromStdString(velk::sim::isoUtc(future));
        QTest::newRow("expired") << QString() << qint64(past) << 1
                                 << "EXPIRED: the patch list expired on " +
                                        QString::fromStdString(velk::sim::isoUtc(past)) +
                                        " (release sequence 7)";
        QTest::newRow("no release line") << "Files: 1" << qint64(0) << 0 << "No release line";
        QTest::newRow("an unreadable release line")
            << "Release: sequence 7" << qint64(0) << 1 << "the patch list's release line is not";
    }
    void verifyChecksTheRelease()
    {
        QFETCH(QString, line);
        QFETCH(qint64, expires);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        Release release;
        QByteArray text = QByteArray::fromStdString(
            velk::sim::makePatchList(release.folder.toStdString(), "https://x/1", {},
                                     {.release = velk::sim::ListRelease{.sequence = 7, .expires = expires}}));
        if (!line.isEmpty()) {
            QList<QByteArray> lines = text.split('\n');
            lines[1] = line.toUtf8() + '\r';
            text = lines.join('\n');
        }
        const QString list = release.dir.filePath("list.txt");
        QVERIFY(writeAll(list, text));
        QCOMPARE(velkSign({"sign", release.privatePem, list}).exitCode, 0);

        const Run checked = velkSign({"verify", release.publicPem, list});

        QCOMPARE(checked.exitCode, exitCode);
        QVERIFY2(checked.err.contains(said.toUtf8()), checked.err.constData());
    }

    // A list signed by the studio's next key passes verify under the first key only with the
    // statements that lead there, each signed by the key before it.
    void rotation()
    {
        QTemporaryDir dir;
        const auto pair = [&dir](const QString& name) {
            QCOMPARE(velkSign({"keygen", dir.filePath(name + ".pem"), dir.filePath(name + ".pub")}).exitCode,
                     0);
        };
        for (const char* name : {"first", "second", "third", "stranger"}) {
            pair(name);
        }
        const auto key = [&dir](const QString& name) { return dir.filePath(name + ".pem"); };
        const auto pub = [&dir](const QString& name) { return dir.filePath(name + ".pub"); };
        const QString list = dir.filePath("list.txt");
        const QString statements = list + ".keys";
        QVERIFY(writeAll(dir.filePath("game.bin"), "game"));
        QCOMPARE(velkSign({"list", dir.path(), "https://x/1"}, list).exitCode, 0);
        QCOMPARE(velkSign({"sign", key("second"), list}).exitCode, 0);
        QCOMPARE(velkSign({"verify", pub("first"), list}).exitCode, 1);

        QCOMPARE(
            velkSign({"rotate", "--key", key("first"), "--new-public", pub("second"), statements}).exitCode,
            0);
        Run checked = velkSign({"verify", pub("first"), list});
        QCOMPARE(checked.exitCode, 0);
        QVERIFY2(checked.err.contains("key statement 1"), checked.err.constData());
        // The launcher that trusts the second key already needs no statement.
        QCOMPARE(velkSign({"verify", pub("second"), list}).exitCode, 0);

        // The next statement must come from the key the last one named, and carry a higher number.
        const QByteArray one = readAll(statements);
        QCOMPARE(
            velkSign({"rotate", "--key", key("first"), "--new-public", pub("third"), statements}).exitCode,
            1);
        QCOMPARE(velkSign({"rotate", "--key", key("second"), "--new-public", pub("third"), "--sequence", "1",
                           statements})
                     .exitCode,
                 1);
        QCOMPARE(readAll(statements), one);
        QCOMPARE(
            velkSign({"rotate", "--key", key("second"), "--new-public", pub("third"), statements}).exitCode,
            0);
        QCOMPARE(velkSign({"sign", key("third"), list}).exitCode, 0);
        checked = velkSign({"verify", pub("first"), list});
        QCOMPARE(checked.exitCode, 0);
        QVERIFY2(checked.err.contains("key statement 2"), checked.err.constData());

        // A statement signed by a key the launcher does not trust leads nowhere.
        QVERIFY(QFile::remove(statements));
        QCOMPARE(
            velkSign({"rotate", "--key", key("stranger"), "--new-public", pub("third"), statements}).exitCode,
            0);
        checked = velkSign({"verify", pub("first"), list});
        QCOMPARE(checked.exitCode, 1);
        QVERIFY2(checked.err.contains("not signed by the key trusted before it"), checked.err.constData());
    }

    void verifyWantsAHashOnEveryEntry()
    {
        QTemporaryDir dir;
        const QString privatePem = dir.filePath("private.pem");
        const QString publicPem = dir.filePath("public.pem");
        QCOMPARE(velkSign({"keygen", privatePem, publicPem}).exitCode, 0);
        const QString list = dir.filePath("list.txt");
        QVERIFY(writeAll(list, "Base: https://x/1\r\nFiles: 2\r\nSize: 2\r\n"
                               "1\t/\ta\t1\tTue, 3 Oct 2023 08:12:45 CEST\tsha256:"
                               "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb\r\n"
                               "2\t/\tb\t1\tTue, 3 Oct 2023 08:12:45 CEST\r\n"));
        QCOMPARE(velkSign({"sign", privatePem, list}).exitCode, 0);
        QCOMPARE(opensslVerify(publicPem, list), 0);
        const Run checked = velkSign({"verify", publicPem, list});
        QCOMPARE(checked.exitCode, 1);
        QVERIFY(checked.err.contains("line 5"));
    }

    void signRefusesWhatIsNoPrivateKey()
    {
        QTemporaryDir dir;
        QCOMPARE(velkSign({"keygen", dir.filePath("private.pem"), dir.filePath("public.pem")}).exitCode, 0);
        QVERIFY(writeAll(dir.filePath("list.txt"), "Base: x\r\n"));
        QCOMPARE(velkSign({"sign", dir.filePath("public.pem"), dir.filePath("list.txt")}).exitCode, 1);
        QVERIFY(!QFile::exists(dir.filePath("list.txt.sig")));
    }
};

QTEST_GUILESS_MAIN(TestVelkSign)
#include "test_velk_sign.moc"
