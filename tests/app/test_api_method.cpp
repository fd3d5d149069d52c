#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "support/wait.h"

#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/module/error_report.h"
#include "app/module/sentry_client.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/cancel_token.h"
#include "platform/error_sink.h"
#include "platform/task.h"
#include "sim/dates.h"
#include "sim/services.h"
#include "support/files.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"

using namespace velk;
using test::mtimeOf;
using test::readAll;
using test::writeFile;

namespace {

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    return bytes;
}

// The text of the one exception each envelope carries.
QStringList reportTexts(const sim::Services& services)
{
    QStringList texts;
    for (const sim::Envelope& envelope : services.envelopes()) {
        const QList<QByteArray> lines = QByteArray::fromStdString(envelope.body).split('\n');
        const QJsonObject event = QJsonDocument::fromJson(lines.value(2)).object();
        texts.append(event[QStringLiteral("exception")][QStringLiteral("values")][0][QStringLiteral("value")]
                         .toString());
    }
    return texts;
}
} // namespace

class TestApiMethod : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_services.start();
        QVERIFY(m_tree.isValid());
        writeFile(m_tree.path() + QStringLiteral("/big.bin"), pattern(3 * 1024 * 1024));
        writeFile(m_tree.path() + QStringLiteral("/Data/small.txt"), "small file");
        m_services.addTree("client", m_tree.path().toStdString());
        SentryClient::instance().init(
            QString::fromStdString(m_services.sentryDsn("0123456789abcdef0123456789abcdef", "42")));
    }

    void cleanup()
    {
        // Reports of one case must not arrive during the next.
        test::waitFor(SentryClient::instance().flush());
    }

    void init()
    {
        AuthModule::reset();
        test::resetServices(m_services);
        ApiMethod::resetCancelToken();
    }

    void getReturnsDecodedJson()
    {
        m_services.setPatchInfo(
            "qa", sim::PatchInfo{sim::PatchEntry{"http://x/launcher_patch.txt", "1.0.1+2"}, {}});
        const auto response =
            test::waitFor(ApiMethod::get(QString::fromStdString(m_services.patchInfoUrl("qa"))));
        QVERIFY(response);
        QCOMPARE(response->statusCode, 200);
        QVERIFY(response->isJson);
        QCOMPARE(
            response->data[QStringLiteral("data")][QStringLiteral("launcher")][QStringLiteral("patchVersion")]
                .toString(),
            QStringLiteral("1.0.1+2"));
    }

    void getOf404IsReportedAndHandedBack()
    {
        const QString url =
            QString::fromStdString(m_services.treeUrl("client")) + QStringLiteral("/missing.txt");
        const auto response = test::waitFor(ApiMethod::get(url, Parameters{{"a", "1"}, {"b", "x y"}}));
        QVERIFY(response);
        QCOMPARE(response->statusCode, 404);
        test::waitFor(SentryClient::instance().flush());
        QCOMPARE(reportTexts(m_services),
                 QStringList{QStringLiteral("(live/null) null, statusCode : 404 / url : ") + url +
                             QStringLiteral(", params: {a: 1, b: x y}, headers: null")});
        QCOMPARE(QString::fromStdString(m_services.requests().front().query), QStringLiteral("a=1&b=x%20y"));
    }

    void getWithoutServerGivesNothing()
    {
        AuthModule::setCurrentEnv(QStringLiteral("liveqa"));
        AuthModule::setUid(1024);
        const auto response = test::waitFor(ApiMethod::get(QStringLiteral("http://127.0.0.1:1/nothing")));
        QVERIFY(!response);
        test::waitFor(SentryClient::instance().flush());
        const QString text = reportTexts(m_services).value(0);
        QVERIFY2(text.startsWith(QStringLiteral("(liveqa/1024) ")), qPrintable(text));
        QVERIFY2(text.contains(
                     QStringLiteral(", statusCode : connectionError / url : http://127.0.0.1:1/nothing")),
                 qPrintable(text));
    }

    void postReportLeavesTheAccessKeyOut()
    {
        const std::string path = "/env/live/auth/api/v2/user/logout.do";
        m_services.faults().setStatus(path, 500);
        const QString url = QString::fromStdString(m_services.baseUrl() + path);
        const auto response =
            test::waitFor(ApiMethod::post(url, QJsonObject{{QStringLiteral("type"), 1}},
                                          RequestHeaders{{QString::fromLatin1(ApiMethod::kAccessKeyHeader),
                                                          QStringLiteral("s3cret-key")}}));
        QCOMPARE(response->statusCode, 500);
        // The header went out...
        const sim::RequestRecord sent = m_services.requestsTo(path).at(0);
        QCOMPARE(sent.header("zuredu-diverizudor").value_or(""), std::string("s3cret-key"));
        QCOMPARE(sent.header("content-type").value_or(""), std::string("application/json"));
        // ...and the report names it without its value.
        test::waitFor(SentryClient::instance().flush());
        const QString text = reportTexts(m_services).value(0);
        QVERIFY2(text.endsWith(QStringLiteral(", headers: {Zuredu-Diverizudor: }")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("s3cret")));
    }

    void downloadWithProgress()
    {
        QTemporaryDir target;
        const QString save = target.path() + QStringLiteral("/nested/folder/big.bin");
        QStringList percents;
        const HttpResponse response = test::waitFor(ApiMethod::download(
            QString::fromStdString(m_services.treeUrl("client")) + QStringLiteral("/big.bin"), std::nullopt,
            [&](const QString& percent, const QString& path) {
                QCOMPARE(path, save);
                percents.append(percent);
            },
            save));
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(readAll(save), readAll(m_tree.path() + QStringLiteral("/big.bin")));
        QVERIFY(percents.size() > 2);
        QCOMPARE(percents.last(), QStringLiteral("100"));
        for (int i = 1; i < percents.size(); ++i) {
            QVERIFY(percents[i].toInt() > percents[i - 1].toInt());
        }
        // Exactly the two headers, the first only when a date is given.
        const sim::RequestRecord sent = m_services.requests().back();
        QVERIFY(!sent.header("if-modified-since"));
        QCOMPARE(sent.header("accept-encoding").value_or(""), std::string("*"));
        QVERIFY(!sent.header("accept"));
        QVERIFY(QDir(target.path() + QStringLiteral("/nested/folder")).entryList(QDir::Files) ==
                QStringList{QStringLiteral("big.bin")});
    }

    void notModifiedLeavesTheFileAlone()
    {
        m_services.faults().setAnswerLauncherDateForm(true);
        QTemporaryDir target;
        const QString save = target.path() + QStringLiteral("/small.txt");
        writeFile(save, "my own copy");
        const QString date = QStringLiteral("%1").arg(QString::fromStdString(
            sim::launcherDate(sim::modificationTime(m_tree.path().toStdString() + "/Data/small.txt"))));
        const HttpResponse response = test::waitFor(ApiMethod::download(
            QString::fromStdString(m_services.treeUrl("client")) + QStringLiteral("/Data/small.txt"), date,
            {}, save));
        QCOMPARE(response.statusCode, 304);
        QCOMPARE(readAll(save), QByteArray("my own copy"));
        QCOMPARE(
            QString::fromStdString(m_services.requests().back().header("if-modified-since").value_or("")),
            date.trimmed());
    }

    void cancelDuringADownload()
    {
        m_services.faults().setSlowBodies({256 * 1024, std::chrono::milliseconds(0)});
        QTemporaryDir target;
        const QString save = target.path() + QStringLiteral("/big.bin");
        writeFile(save, "previous copy");
        const auto first = ApiMethod::cancelToken();
        QString error;
        try {
            test::waitFor(ApiMethod::download(
                QString::fromStdString(m_services.treeUrl("client")) + QStringLiteral("/big.bin"),
                std::nullopt,
                [](const QString& percent, const QString&) {
                    if (percent.toInt() >= 10) {
                        ApiMethod::cancelToken()->cancel();
                    }
                },
                save));
        } catch (const DownloadError& e) {
            error = e.text();
        }
        QCOMPARE(error, QStringLiteral("Exception: cancel"));
        QCOMPARE(readAll(save), QByteArray("previous copy"));
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{QStringLiteral("big.bin")});
        QVERIFY(ApiMethod::cancelToken() != first);
        QVERIFY(!ApiMethod::cancelToken()->isCancelled());

        m_services.faults().clear();
        QCOMPARE(test::waitFor(ApiMethod::download(QString::fromStdString(m_services.treeUrl("client")) +
                                                       QStringLiteral("/big.bin"),
                                                   std::nullopt, {}, save))
                     .statusCode,
                 200);
        QCOMPARE(readAll(save), readAll(m_tree.path() + QStringLiteral("/big.bin")));
        test::waitFor(SentryClient::instance().flush());
        QVERIFY(m_services.envelopes().empty()); // downloads do not report
    }

    void cancelWhileIdleFailsTheNextDownloadOnce()
    {
        QTemporaryDir target;
        const QString url =
            QString::fromStdString(m_services.treeUrl("client")) + QStringLiteral("/Data/small.txt");
        ApiMethod::cancelToken()->cancel();
        QVERIFY_THROWS_EXCEPTION(DownloadError, test::waitFor(ApiMethod::download(url, std::nullopt, {},
                                                                                  target.path() + "/a.txt")));
        QVERIFY(m_services.requests().empty());
        QCOMPARE(
            test::waitFor(ApiMethod::download(url, std::nullopt, {}, target.path() + "/a.txt")).statusCode,
            200);
    }

    void failedDownloads_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing file") << "status"
                                      << "Exception: [404] ";
        QTest::newRow("connection dropped") << "drop"
                                            << "Exception: [connectionError] ";
    }
    void failedDownloads()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        const std::string path = "/files/client/big.bin";
        if (fault == QLatin1String("status")) {
            m_services.faults().setStatus(path, 404);
        } else {
            m_services.faults().setDropAfter(path, 100000);
        }
        QTemporaryDir target;
        const QString save = target.path() + QStringLiteral("/big.bin");
        writeFile(save, "previous copy");
        QString error;
        try {
            test::waitFor(ApiMethod::download(QString::fromStdString(m_services.baseUrl() + path),
                                              std::nullopt, {}, save));
        } catch (const DownloadError& e) {
            error = e.text();
        }
        QVERIFY2(error.startsWith(expected), qPrintable(error));
        QCOMPARE(readAll(save), QByteArray("previous copy"));
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{QStringLiteral("big.bin")});
    }

    void compressedBodyHasNoProgress()
    {
        const std::string path = "/files/client/big.bin";
        m_services.faults().setGzipWithoutLength(path, true);
        QTemporaryDir target;
        int calls = 0;
        test::waitFor(ApiMethod::download(
            QString::fromStdString(m_services.baseUrl() + path), std::nullopt,
            [&calls](const QString&, const QString&) { ++calls; },
            target.path() + QStringLiteral("/big.bin")));
        QCOMPARE(calls, 0);
        QCOMPARE(readAll(target.path() + QStringLiteral("/big.bin")),
                 readAll(m_tree.path() + QStringLiteral("/big.bin")));
    }

    void fileErrorsCarryTheSystemError()
    {
        // A file where the folder should be: the target cannot be created, whoever runs this.
        QTemporaryDir target;
        writeFile(target.path() + QStringLiteral("/blocked"), "a file");
        QString error;
        try {
            test::waitFor(ApiMethod::download(
                QString::fromStdString(m_services.treeUrl("client")) + QStringLiteral("/Data/small.txt"),
                std::nullopt, {}, target.path() + QStringLiteral("/blocked/small.txt")));
        } catch (const DownloadError& e) {
            error = e.text();
        }
        QVERIFY2(error.startsWith(QStringLiteral("Exception: FileSystemException: ")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("errno = ")), qPrintable(error));
    }

    void commonErrorMessages_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("showSystem");
        QTest::addColumn<QString>("key");
        QTest::newRow("windows access denied") << "OS Error: x, errno = 5" << false << "errorAccess5";
        QTest::newRow("plain substring") << "errno = 50" << false << "errorAccess5";
        QTest::newRow("windows in use") << "errno = 32)" << false << "errorAccess32";
        QTest::newRow("both") << "errno = 32, errno = 5" << false << "errorAccess5";
        QTest::newRow("EACCES") << "(OS Error: Permission denied, errno = 13)" << false << "errorAccess5";
        QTest::newRow("EPERM") << "errno = 1)" << false << "errorAccess5";
        QTest::newRow("EROFS") << "errno = 30)" << false << "errorAccess5";
        QTest::newRow("ETXTBSY") << "errno = 26)" << false << "errorAccess32";
        QTest::newRow("EBUSY") << "errno = 16)" << false << "errorAccess32";
        QTest::newRow("ENOENT") << "errno = 2)" << false << "";
        QTest::newRow("ENOENT, system") << "errno = 2)" << true << "errorSystem";
        QTest::newRow("no code") << "Exception: [404] gone" << false << "";
    }
    void commonErrorMessages()
    {
        QFETCH(QString, text);
        QFETCH(bool, showSystem);
        QFETCH(QString, key);
        const auto message = ErrorModule::commonErrorMsg(text, showSystem);
        if (key.isEmpty()) {
            QCOMPARE(message, std::nullopt);
        } else {
            QCOMPARE(message, std::optional(Messages::text(key.toLatin1().constData())));
        }
    }

    void sentryCaptureTags_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<qint64>("uid");
        QTest::addColumn<QString>("expected");
        QTest::newRow("before the user id") << "live" << qint64(-1) << "(live/null) x";
        QTest::newRow("liveqa") << "liveqa" << qint64(7) << "(liveqa/7) x";
        QTest::newRow("dev is silent") << "dev" << qint64(7) << "";
    }
    void sentryCaptureTags()
    {
        QFETCH(QString, environment);
        QFETCH(qint64, uid);
        QFETCH(QString, expected);
        AuthModule::setCurrentEnv(environment);
        AuthModule::setUid(uid < 0 ? std::nullopt : std::optional(uid));
        test::waitFor(ErrorModule::sentryCapture(QStringLiteral("x")));
        test::waitFor(SentryClient::instance().flush());
        QCOMPARE(reportTexts(m_services), expected.isEmpty() ? QStringList() : QStringList{expected});
        if (!expected.isEmpty()) {
            const sim::Envelope envelope = m_services.envelopes().front();
            QCOMPARE(envelope.project, std::string("42"));
            QVERIFY(QString::fromStdString(envelope.auth)
                        .contains(QStringLiteral("sentry_key=0123456789abcdef0123456789abcdef")));
        }
    }

    void escapingFailureIsReported()
    {
        SentryClient::instance().installHandlers();
        startTask([]() -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw std::runtime_error("nobody caught this");
        }());
        QTRY_VERIFY(!m_services.envelopes().empty());
        QVERIFY2(reportTexts(m_services).value(0).contains(QStringLiteral("nobody caught this")),
                 qPrintable(reportTexts(m_services).value(0)));
        errors::setHandler({});
    }

    void crashReportIsSentAtTheNextStart()
    {
        // What a crash leaves behind: the failure and its stack, in the outbox.
        QDir().mkpath(SentryClient::outboxFolder());
        writeFile(SentryClient::outboxFolder() + QStringLiteral("/123-1.envelope"),
                  "uncaught: boom\n#0 somewhere");
        SentryClient::instance().init(
            QString::fromStdString(m_services.sentryDsn("0123456789abcdef0123456789abcdef", "42")));
        test::waitFor(SentryClient::instance().flush());
        QCOMPARE(reportTexts(m_services), QStringList{QStringLiteral("uncaught: boom")});
        QVERIFY(QDir(SentryClient::outboxFolder()).isEmpty());
    }

    void undeliverableReportIsDroppedAfterRetries()
    {
        m_services.faults().setIngestStatus(503);
        SentryClient::instance().captureException(QStringLiteral("unlucky"));
        test::waitFor(SentryClient::instance().flush());
        QCOMPARE(m_services.envelopes().size(), 3u);
        QCOMPARE(SentryClient::instance().queued(), 0);
    }

    void keyOfTheBuild_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QString>("envelopeUrl");
        QTest::newRow("cloud form") << "https://0123456789abcdef0123456789abcdef@o1.ingest.example/4507"
                                    << "https://o1.ingest.example/api/4507/envelope/";
        QTest::newRow("port and path") << "http://k@127.0.0.1:18700/sentry/1"
                                       << "http://127.0.0.1:18700/sentry/api/1/envelope/";
        QTest::newRow("no key") << "https://o1.ingest.example/4507"
                                << "";
        QTest::newRow("no project") << "https://k@o1.ingest.example/"
                                    << "";
        QTest::newRow("other scheme") << "ftp://k@host/1"
                                      << "";
    }
    void keyOfTheBuild()
    {
        QFETCH(QString, dsn);
        QFETCH(QString, envelopeUrl);
        const auto parsed = Dsn::parse(dsn);
        QCOMPARE(parsed ? parsed->envelopeUrl() : QString(), envelopeUrl);
    }

private:
    test::TestHome m_home;
    sim::Services m_services;
    QTemporaryDir m_tree;
};

QTEST_GUILESS_MAIN(TestApiMethod)
#include "test_api_method.moc"
