#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
                 velk::sim::makePatchList(release.toStdString(), base.toStdString(), list.toStdString()));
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
