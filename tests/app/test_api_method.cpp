/*
 * Drives the launcher's HTTP layer end to end: JSON requests, file downloads, the error messages
 * shown to players and the failure reports sent out. Requests go to servers run by the test
 * itself, either the simulated services or small servers that answer with prepared bytes, so
 * broken and hostile answers can be produced at will. Asynchronous calls are run to their end with
 * test::waitFor, after which the case inspects the result, the files on disk and the requests the
 * server recorded. Reports travel separately through the SentryClient singleton, so a case has to
 * flush that client before it reads or counts envelopes. Login state, injected faults and the
 * report queue outlive a single case and are reset or drained around each one.
 */
#include <cerrno>
#include <csignal>

#include <sys/resource.h>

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
#include "app/patch/download.h"
#include "app/rest_api/address_rules.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/cancel_token.h"
#include "app/rest_api/res_code.h"
#include "platform/error_sink.h"
#include "platform/file_error.h"
#include "platform/task.h"
#include "sim/dates.h"
#include "sim/services.h"
#include "support/files.h"
#include "support/raw_server.h"
#include "support/streaming_server.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"
#include "velk_build_settings.h"

// QTest stores table columns as QVariant, so the types used with addColumn and QFETCH must be
// known to Qt's meta-type system. The macro has to stand outside any namespace, hence the full
// names ahead of the using directive.
Q_DECLARE_METATYPE(velk::TransferFailure)
Q_DECLARE_METATYPE(velk::ResCode)
Q_DECLARE_METATYPE(velk::test::StreamingServer::Body)

using namespace velk;
using test::mtimeOf;
using test::readAll;
using test::writeFile;

namespace {

// Builds file content that exposes misplaced bytes. Letters advance by 7 modulo 26, so neighbours
// differ: index 0 gives a, 1 gives h, 2 gives o, 3 gives v, and 4 gives c because 28 % 26 is 2.
// The sequence repeats after 26 bytes, so a shift by a multiple of 26 would only show at the ends
// or in the length.
QByteArray pattern(int size)
{
    // The buffer starts uninitialized because the loop below writes every byte of it. The largest
    // size asked for here is 24 MiB, for which i * 7 stays below 177 million and so fits an int.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    return bytes;
}

// What a caller of get and post does: report a failure, then read the answer.
std::optional<HttpResponse> answerReported(QCoro::Task<ApiResult> request)
{
    // The task is taken by value and moved on, so this helper owns it until it has finished. The
    // result is kept in a local because it is read twice, once for the report and once for the
    // answer.
    const ApiResult result = test::waitFor(std::move(request));
    ErrorModule::reportFailure(result);
    // Holds a response whenever the server answered, even with 404 or 500, and nothing when no
    // usable answer arrived. Callers therefore test the optional first and the status second.
    return result.answer();
}

// The text of the one exception each envelope carries.
QStringList reportTexts(const sim::Services& services)
{
    QStringList texts;
    for (const QJsonObject& event : test::reportedEvents(services)) {
        texts.append(test::reportText(event));
    }
    return texts;
}
} // namespace

// Qt Test runs the private slots in order of declaration. A slot ending in _data fills the table
// for the slot of the same name, which then runs once per row. initTestCase runs once before them
// all, while init and cleanup surround every case and every row, so rows do not inherit faults or
// login state from each other.
class TestApiMethod : public QObject {
    Q_OBJECT
private slots:
    // Builds the fixture the cases share: a tree with a 3 MiB file, a 24 MiB file and a tiny one,
    // served under the name client. The cases only read these files, and later comparisons take
    // them as the expected content, so a new case must not modify them.
    void initTestCase()
    {
        m_services.start();
        QVERIFY(m_tree.isValid());
        writeFile(m_tree.path() + QStringLiteral("/big.bin"), pattern(3 * 1024 * 1024));
        // Large enough to be written by the sink's own thread.
        writeFile(m_tree.path() + QStringLiteral("/large.bin"), pattern(24 * 1024 * 1024));
        writeFile(m_tree.path() + QStringLiteral("/Data/small.txt"), "small file");
        m_services.addTree("client", m_tree.path().toStdString());
        // The singleton is pointed at the simulated services with project 42. sentryCaptureTags
        // looks for this same project and key in the envelopes, so the values have to be changed
        // together.
        SentryClient::instance().init(
            QString::fromStdString(m_services.sentryDsn("0123456789abcdef0123456789abcdef", "42")));
    }

    // Draining here rather than in init matters because captures are sent asynchronously. A late
    // envelope would otherwise be counted by the next case, and several cases require the list to
    // be empty or of an exact size.
    void cleanup()
    {
        // Reports of one case must not arrive during the next.
        test::waitFor(SentryClient::instance().flush());
    }

    // After this reset the reports carry the tag (live/null), which several expected texts below
    // rely on. A case that needs another environment or user id sets it itself.
    void init()
    {
        AuthModule::reset();
        test::resetServices(m_services);
    }

    void getReturnsDecodedJson()
    {
        m_services.setPatchInfo(
            "qa", sim::PatchInfo{sim::PatchEntry{"http://x/launcher_patch.txt", "1.0.1+2"}, {}});
        const auto response =
            answerReported(ApiMethod::get(QString::fromStdString(m_services.patchInfoUrl("qa"))));
        // QVERIFY returns from the slot when it fails, so this check must come before the optional
        // is dereferenced below.
        QVERIFY(response);
        QCOMPARE(response->statusCode, 200);
        QVERIFY(response->isJson);
        QCOMPARE(
            response->data[QStringLiteral("data")][QStringLiteral("launcher")][QStringLiteral("patchVersion")]
                .toString(),
            QStringLiteral("1.0.1+2"));
    }

    // An error status is still an answer: the caller gets the 404 back and one report is sent. The
    // report shows the parameters as they were given, x y, while the request line carries them
    // percent-encoded, with the space as %20 and not as a plus sign.
    void getOf404IsReportedAndHandedBack()
    {
        const QString url =
            QString::fromStdString(m_services.treeUrl("client")) + QStringLiteral("/missing.txt");
        const auto response = answerReported(ApiMethod::get(url, Parameters{{"a", "1"}, {"b", "x y"}}));
        QVERIFY(response);
        QCOMPARE(response->statusCode, 404);
        test::waitFor(SentryClient::instance().flush());
        QCOMPARE(reportTexts(m_services),
                 QStringList{QStringLiteral("(live/null) null, statusCode : 404 / url : ") + url +
                             QStringLiteral(", params: {a: 1, b: x y}, headers: null")});
        QCOMPARE(QString::fromStdString(m_services.requests().front().query), QStringLiteral("a=1&b=x%20y"));
    }

    // Port 1 on loopback has no listener, so the connection is refused at once and no network is
    // needed. Without a status code the report puts connectionError in its place. The tag comes
    // from the environment and user id set here, giving (liveqa/1024).
    void getWithoutServerGivesNothing()
    {
        AuthModule::setCurrentEnv(QStringLiteral("liveqa"));
        AuthModule::setUid(1024);
        const auto response = answerReported(ApiMethod::get(QStringLiteral("http://127.0.0.1:1/nothing")));
        QVERIFY(!response);
        test::waitFor(SentryClient::instance().flush());
        // value(0) yields an empty string when no report arrived, so the checks below fail with a
        // readable message instead of running past the end of the list.
        const QString text = reportTexts(m_services).value(0);
        QVERIFY2(text.startsWith(QStringLiteral("(liveqa/1024) ")), qPrintable(text));
        QVERIFY2(text.contains(
                     QStringLiteral(", statusCode : connectionError / url : http://127.0.0.1:1/nothing")),
                 qPrintable(text));
    }

    // Checks both sides of the access key: the server must receive it in full, while the report
    // may show only the header's name. A forced status 500 is what makes the call produce a report
    // at all.
    void postReportLeavesTheAccessKeyOut()
    {
        const std::string path = "/env/live/auth/api/v2/user/logout.do";
        m_services.faults().setStatus(path, 500);
        const QString url = QString::fromStdString(m_services.baseUrl() + path);
        const auto response =
            answerReported(ApiMethod::post(url, QJsonObject{{QStringLiteral("type"), 1}},
                                           RequestHeaders{{QString::fromLatin1(ApiMethod::kAccessKeyHeader),
                                                           QStringLiteral("s3cret-key")}}));
        QCOMPARE(response->statusCode, 500);
        // The header went out...
        const sim::RequestRecord sent = m_services.requestsTo(path).at(0);
        // The recorded request is queried with lower-case names, while the report keeps the
        // header's own spelling. HTTP header names are case-insensitive, so both mean the same
        // header.
        QCOMPARE(sent.header("zuredu-diverizudor").value_or(""), std::string("s3cret-key"));
        QCOMPARE(sent.header("content-type").value_or(""), std::string("application/json"));
        // ...and the report names it without its value.
        test::waitFor(SentryClient::instance().flush());
        const QString text = reportTexts(m_services).value(0);
        QVERIFY2(text.endsWith(QStringLiteral(", headers: {Zuredu-Diverizudor: }")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("s3cret")));
    }

    // Shows that get and post never report by themselves. Three requests end in success, a bad
    // status and a refused connection, and the outbox is still empty after a flush. Only passing
    // the results to reportFailure creates envelopes.
    void failuresAreReportedByTheCaller()
    {
        const QString missing =
            QString::fromStdString(m_services.treeUrl("client")) + QStringLiteral("/missing.txt");
        const ApiResult notFound = test::waitFor(ApiMethod::get(missing));
        const ApiResult noServer =
            test::waitFor(ApiMethod::post(QStringLiteral("http://127.0.0.1:1/nothing")));
        m_services.setPatchInfo(
            "qa", sim::PatchInfo{sim::PatchEntry{"http://x/launcher_patch.txt", "1.0.1+2"}, {}});
        const ApiResult found =
            test::waitFor(ApiMethod::get(QString::fromStdString(m_services.patchInfoUrl("qa"))));
        test::waitFor(SentryClient::instance().flush());
        // The flush before this line gives the check its meaning: an envelope that was merely
        // still queued would otherwise go unnoticed.
        QVERIFY(m_services.envelopes().empty());

        QVERIFY(found.ok());
        QCOMPARE(found.response().statusCode, 200);
        QVERIFY(!notFound.ok());
        QCOMPARE(notFound.failure().kind(), HttpFailure::Kind::badResponse);
        QCOMPARE(notFound.answer()->statusCode, 404);
        QVERIFY(!noServer.ok());
        QCOMPARE(noServer.failure().kind(), HttpFailure::Kind::connectionError);
        // A refused connection has no response to hand out, whereas the 404 above still has one
        // although it counts as a failure.
        QCOMPARE(noServer.answer(), std::nullopt);

        // All three results are passed in, yet only two reports follow, because a successful
        // result is ignored. The reports keep the order of the calls, so the 404 is first and the
        // refused connection second.
        for (const ApiResult* result : {&found, &notFound, &noServer}) {
            ErrorModule::reportFailure(*result);
        }
        test::waitFor(SentryClient::instance().flush());
        const QStringList reports = reportTexts(m_services);
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports.value(0), QStringLiteral("(live/null) null, statusCode : 404 / url : ") + missing +
                                       QStringLiteral(", params: null, headers: null"));
        // The report of a post goes straight from the url to the headers, while that of a get has
        // a params part even when there are none.
        QVERIFY2(reports.value(1).endsWith(
                     QStringLiteral(", statusCode : connectionError / url : http://127.0.0.1:1/nothing, "
                                    "headers: null")),
                 qPrintable(reports.value(1)));
    }

    // Covers the plain path of a download: missing folders are created, the content matches byte
    // for byte, and progress rises strictly until it equals the file's size. The total must be
    // right from the first call on.
    void downloadWithProgress()
    {
        QTemporaryDir target;
        const QString save = target.path() + QStringLiteral("/nested/folder/big.bin");
        QList<qint64> received;
        const qint64 size = QFileInfo(m_tree.path() + QStringLiteral("/big.bin")).size();
        const HttpResponse response = test::waitFor(download(
            {.url = QString::fromStdString(m_services.treeUrl("client")) + QStringLiteral("/big.bin"),
             .savePath = save,
             .onProgress = [&](qint64 done, qint64 total) {
                 // A failing QCOMPARE only returns from this lambda and lets the download go on.
                 // Qt Test still marks the case as failed.
                 QCOMPARE(total, size);
                 received.append(done);
             }}));
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(readAll(save), readAll(m_tree.path() + QStringLiteral("/big.bin")));
        // Requires at least three progress calls for the 3 MiB body, so an implementation that
        // reports just the start and the end would not pass.
        QVERIFY(received.size() > 2);
        QCOMPARE(received.last(), size);
        for (int i = 1; i < received.size(); ++i) {
            QVERIFY(received[i] > received[i - 1]);
        }
        // Exactly the two headers, the first only when a date is given.
        const sim::RequestRecord sent = m_services.requests().back();
        QVERIFY(!sent.header("if-modified-since"));
        QCOMPARE(sent.header("accept-encoding").value_or(""), std::string("*"));
        QVERIFY(!sent.header("accept"));
        // The folder may hold nothing but the finished file, so any temporary file used during the
        // transfer must be gone by the time the task completes.
        QVERIFY(QDir(target.path() + QStringLiteral("/nested/folder")).entryList(QDir::Files) ==
                QStringList{QStringLiteral("big.bin")});
    }

    // Takes the route for large bodies, where another thread does the writing. The old file is
    // replaced as a whole, progress must still move forward only, and no helper file may stay
    // beside the target.
    void largeBodyIsWrittenBesideTheTransfer()
    {
        QTemporaryDir target;
        const QString save = target.path() + QStringLiteral("/large.bin");
        writeFile(save, "previous copy");
        qint64 last = 0;
        bool forward = true;
        const HttpResponse response = test::waitFor(download(
            {.url = QString::fromStdString(m_services.treeUrl("client")) + QStringLiteral("/large.bin"),
             .savePath = save,
             .onProgress = [&](qint64 done, qint64) {
                 // With last starting at 0, the first call must already report more than zero
                 // bytes. Once a call repeats a value or goes back, forward stays false for the
                 // rest of the transfer.
                 forward = forward && done > last;
                 last = done;
             }}));
        QCOMPARE(response.statusCode, 200);
        QVERIFY(forward);
        QCOMPARE(last, qint64(24 * 1024 * 1024));
        QCOMPARE(readAll(save), readAll(m_tree.path() + QStringLiteral("/large.bin")));
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{QStringLiteral("large.bin")});
    }

    void diskThatFailsMidBodyKeepsThePreviousCopy()
    {
        // The file size limit stands in for a disk that fills up half-way through a large body: the
        // writer's thread meets the failure, and the transfer ends with the system's error.
        struct rlimit before {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
        // A write beyond the size limit raises SIGXFSZ, whose default action ends the process.
        // With the signal ignored the write fails with EFBIG instead, and that is the error this
        // case expects to get back.
        const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = before;
        // Only the soft limit is lowered, to half of the 24 MiB body, and the hard limit stays as
        // it was. That lets the process raise the soft limit again afterwards without special
        // rights.
        limited.rlim_cur = 12 * 1024 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        QTemporaryDir target;
        const QString save = target.path() + QStringLiteral("/large.bin");
        writeFile(save, "previous copy");
        // The outcome is stored and compared only after the limit and the signal handler are back
        // in place. A failing QCOMPARE returns from the slot, and doing so earlier would leave
        // every later case with a 12 MiB limit.
        std::optional<DownloadError::Kind> kind;
        std::optional<int> number;
        try {
            test::waitFor(download(
                {.url = QString::fromStdString(m_services.treeUrl("client")) + QStringLiteral("/large.bin"),
                 .savePath = save}));
        } catch (const DownloadError& e) {
            kind = e.kind();
            number = e.errorNumber();
        }
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previousSignal);
        QCOMPARE(kind, DownloadError::Kind::file);
        QCOMPARE(number, EFBIG);
        QCOMPARE(readAll(save), QByteArray("previous copy"));
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{QStringLiteral("large.bin")});
    }

    // The date sent is the served file's own modification time, so the server has nothing newer
    // and answers 304. The local text differs from the served one on purpose: if a body had been
    // written, the comparison would show it.
    void notModifiedLeavesTheFileAlone()
    {
        m_services.faults().setAnswerLauncherDateForm(true);
        QTemporaryDir target;
        const QString save = target.path() + QStringLiteral("/small.txt");
        writeFile(save, "my own copy");
        const QString date = QStringLiteral("%1").arg(QString::fromStdString(
            sim::launcherDate(sim::modificationTime(m_tree.path().toStdString() + "/Data/small.txt"))));
        const HttpResponse response = test::waitFor(download(
            {.url = QString::fromStdString(m_services.treeUrl("client")) + QStringLiteral("/Data/small.txt"),
             .savePath = save,
             .ifModifiedSince = date}));
        QCOMPARE(response.statusCode, 304);
        QCOMPARE(readAll(save), QByteArray("my own copy"));
        // The date is trimmed before the comparison because blanks around a header value are not
        // part of the value in HTTP.
        QCOMPARE(
            QString::fromStdString(m_services.requests().back().header("if-modified-since").value_or("")),
            date.trimmed());
    }

    // Cancels from inside the progress callback, while the body is still arriving. The error must
    // be the cancelled kind, the earlier copy must survive, and no partial file may remain. A
    // second download to the same path then succeeds, so the cancelled one leaves nothing that
    // blocks a retry.
    void cancelDuringADownload()
    {
        m_services.faults().setSlowBodies({256 * 1024, std::chrono::milliseconds(0)});
        QTemporaryDir target;
        const QString save = target.path() + QStringLiteral("/big.bin");
        writeFile(save, "previous copy");
        const auto token = std::make_shared<CancelToken>();
        QString error;
        std::optional<DownloadError::Kind> kind;
        try {
            test::waitFor(download(
                {.url = QString::fromStdString(m_services.treeUrl("client")) + QStringLiteral("/big.bin"),
                 .savePath = save,
                 .cancelToken = token,
                 .onProgress = [&token](qint64 done, qint64 total) {
                     // Fires once a tenth has arrived: with a total of 3145728 bytes the first
                     // value that qualifies is 314573. Multiplying instead of dividing avoids
                     // rounding, and cancel may be called again if another progress call still
                     // comes in.
                     if (done * 10 >= total) {
                         token->cancel();
                     }
                 }}));
        } catch (const DownloadError& e) {
            error = e.text();
            kind = e.kind();
        }
        QCOMPARE(error, QStringLiteral("Exception: cancel"));
        QCOMPARE(kind, DownloadError::Kind::cancelled);
        QCOMPARE(readAll(save), QByteArray("previous copy"));
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{QStringLiteral("big.bin")});

        m_services.faults().clear();
        QCOMPARE(test::waitFor(download({.url = QString::fromStdString(m_services.treeUrl("client")) +
                                                QStringLiteral("/big.bin"),
                                         .savePath = save}))
                     .statusCode,
                 200);
        QCOMPARE(readAll(save), readAll(m_tree.path() + QStringLiteral("/big.bin")));
        test::waitFor(SentryClient::instance().flush());
        QVERIFY(m_services.envelopes().empty()); // downloads do not report
    }

    void cancelledTokenFailsAtOnce()
    {
        // A pause that came between two files stops the next one before it asks for anything; a run
        // of its own is not touched by it.
        QTemporaryDir target;
        const QString url =
            QString::fromStdString(m_services.treeUrl("client")) + QStringLiteral("/Data/small.txt");
        const auto paused = std::make_shared<CancelToken>();
        paused->cancel();
        // The token is already cancelled when the download starts, so the case demands more than
        // an exception: the server must not have seen a request and the target file must not
        // exist.
        QVERIFY_THROWS_EXCEPTION(
            DownloadError, test::waitFor(download(
                               {.url = url, .savePath = target.path() + "/a.txt", .cancelToken = paused})));
        QVERIFY(m_services.requests().empty());
        QVERIFY(!QFileInfo::exists(target.path() + "/a.txt"));
        QCOMPARE(test::waitFor(download({.url = url,
                                         .savePath = target.path() + "/a.txt",
                                         .cancelToken = std::make_shared<CancelToken>()}))
                     .statusCode,
                 200);
    }

    // The two rows fail at different stages. With a 404 no body of the wanted file arrives, while
    // the dropped connection breaks off after 100000 bytes of a 3 MiB body, when part of it has
    // already been received.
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
            // The fault is tied to this exact path, so the request has to use the same string,
            // which is why the address is put together from baseUrl and path.
            m_services.faults().setDropAfter(path, 100000);
        }
        QTemporaryDir target;
        const QString save = target.path() + QStringLiteral("/big.bin");
        writeFile(save, "previous copy");
        QString error;
        try {
            test::waitFor(
                download({.url = QString::fromStdString(m_services.baseUrl() + path), .savePath = save}));
        } catch (const DownloadError& e) {
            error = e.text();
        }
        // Only the start of the message is compared, since the rows fix the bracketed status or
        // failure name and leave the wording after it open.
        QVERIFY2(error.startsWith(expected), qPrintable(error));
        QCOMPARE(readAll(save), QByteArray("previous copy"));
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{QStringLiteral("big.bin")});
    }

    // A compressed body sent without a length offers no total to measure against, so the callback
    // must not be called at all. The saved file has to equal the original, which means the body is
    // unpacked on its way to disk.
    void compressedBodyHasNoProgress()
    {
        const std::string path = "/files/client/big.bin";
        m_services.faults().setGzipWithoutLength(path, true);
        QTemporaryDir target;
        int calls = 0;
        test::waitFor(download({.url = QString::fromStdString(m_services.baseUrl() + path),
                                .savePath = target.path() + QStringLiteral("/big.bin"),
                                .onProgress = [&calls](qint64, qint64) { ++calls; }}));
        QCOMPARE(calls, 0);
        QCOMPARE(readAll(target.path() + QStringLiteral("/big.bin")),
                 readAll(m_tree.path() + QStringLiteral("/big.bin")));
    }

    // A regular file takes the place of a folder in the path, which stops the file from being
    // created even for root, where a permission check would not. The exception must carry the
    // system's error number as well as its text.
    void fileErrorsCarryTheSystemError()
    {
        // A file where the folder should be: the target cannot be created, whoever runs this.
        QTemporaryDir target;
        writeFile(target.path() + QStringLiteral("/blocked"), "a file");
        QString error;
        try {
            test::waitFor(download({.url = QString::fromStdString(m_services.treeUrl("client")) +
                                           QStringLiteral("/Data/small.txt"),
                                    .savePath = target.path() + QStringLiteral("/blocked/small.txt")}));
        } catch (const DownloadError& e) {
            error = e.text();
            QCOMPARE(e.kind(), DownloadError::Kind::file);
            QVERIFY(e.errorNumber() > 0);
        }
        QVERIFY2(error.startsWith(QStringLiteral("Exception: FileSystemException: ")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("errno = ")), qPrintable(error));
    }

    void trustedSources_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("https anywhere") << "https://cdn.example/launcher/list.txt" << true;
        QTest::newRow("http on 127.0.0.1") << "http://127.0.0.1:18700/list.txt" << true;
        QTest::newRow("http on 127.8.9.10") << "http://127.8.9.10/list.txt" << true;
        QTest::newRow("http on localhost") << "http://localhost:8080/list.txt" << true;
        QTest::newRow("http on ::1") << "http://[::1]:8080/list.txt" << true;
        QTest::newRow("http on mapped 127") << "http://[::ffff:127.0.0.1]/list.txt" << true;
        QTest::newRow("name that starts like loopback") << "http://127.evil.example/list.txt" << false;
        QTest::newRow("name 127.0.0.1.evil") << "http://127.0.0.1.evil.example/list.txt" << false;
        QTest::newRow("localhost as a prefix") << "http://localhost.evil.example/list.txt" << false;
        QTest::newRow("not an address") << "http://127.0.0.300/list.txt" << false;
        QTest::newRow("any address") << "http://0.0.0.0/list.txt" << false;
        QTest::newRow("http elsewhere") << "http://cdn.example/list.txt" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("ftp on loopback") << "ftp://127.0.0.1/list.txt" << false;
    }
    void trustedSources()
    {
        QFETCH(QString, address);
        QFETCH(bool, trusted);
        QCOMPARE(isTrustedSource(QUrl(address)), trusted);
        // Both entry points must agree on every row: requireTrustedSource throws for exactly the
        // addresses that isTrustedSource rejects.
        bool accepted = true;
        try {
            requireTrustedSource(address);
        } catch (const std::runtime_error&) {
            accepted = false;
        }
        QCOMPARE(accepted, trusted);
    }

    // Each row is an answer that must not become a program file. A listSize of -1 means the list
    // gives no size. The size rows cover a body that is too short (4 of 10 bytes), one announced
    // as too long (12 instead of 10), and one that turns out too long without having been
    // announced.
    void hostileAnswersKeepNothing_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<qint64>("listSize");
        QTest::addColumn<QString>("error");
        QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << qint64(-1)
                                    << "Exception: [204] ";
        // A 206 carries only a part of the file, here bytes 0 to 3 of 10. No range was asked for,
        // so it is refused although it belongs to the successful status codes.
        QTest::newRow("a piece of the file")
            << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-3/10\r\n"
                          "Content-Length: 4\r\n\r\nabcd")
            << qint64(-1) << "Exception: [206] ";
        QTest::newRow("cut off without a length")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabcd") << qint64(10)
            << "Exception: [size] received 4 bytes where the list gives 10";
        QTest::newRow("announced longer than the list")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nabcdefghijkl") << qint64(10)
            << "Exception: [size] the server announces 12 bytes where the list gives 10";
        QTest::newRow("longer than the list without a length")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabcdefghijkl") << qint64(10)
            << "Exception: [size] the server sends more than the 10 bytes the list gives";
        QTest::newRow("redirect to a local file")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n")
            << qint64(-1) << "Exception: [unknown] refused a redirect to file:///etc/hostname";
        QTest::newRow("redirect to ftp")
            << QByteArray("HTTP/1.1 301 Moved\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n")
            << qint64(-1) << "Exception: [unknown] refused a redirect to ftp://127.0.0.1/x";
        // 0.0.0.0 reaches this machine's server without being a loopback address: plain http from
        // there is what an untrusted host would hand out.
        QTest::newRow("redirect to plain http elsewhere")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://0.0.0.0:%PORT%/elsewhere\r\n"
                          "Content-Length: 0\r\n\r\n")
            << qint64(-1) << "Exception: [unknown] program files come only over https, refused the redirect";
    }
    void hostileAnswersKeepNothing()
    {
        QFETCH(QByteArray, answer);
        QFETCH(qint64, listSize);
        QFETCH(QString, error);
        test::RawServer server([&answer](const std::string& request) {
            // The redirect target gives a perfectly good answer. If the redirect were followed,
            // the transfer would succeed and the old copy would be replaced, so a missing refusal
            // cannot hide behind some other error.
            if (request.starts_with("GET /elsewhere ")) {
                return std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil");
            }
            return answer.toStdString();
        });
        // The port is known only once the server runs. The server's lambda holds answer by
        // reference and therefore sends the text with the port filled in, provided this
        // replacement happens before the first request.
        answer.replace("%PORT%", QByteArray::number(server.port()));
        QTemporaryDir target;
        const QString save = target.path() + QStringLiteral("/game.bin");
        writeFile(save, "previous copy");
        QString failure;
        try {
            test::waitFor(download({.url = QString::fromStdString(server.url("/game.bin")),
                                    .savePath = save,
                                    .expectedSize = listSize >= 0 ? std::optional(listSize) : std::nullopt,
                                    .trustedSourceOnly = true}));
        } catch (const DownloadError& e) {
            failure = e.text();
        }
        QVERIFY2(failure.startsWith(error), qPrintable(failure));
        QCOMPARE(readAll(save), QByteArray("previous copy"));
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{QStringLiteral("game.bin")});
    }

    // The scheme is refused before anything is written, which the empty folder shows. A JSON
    // request follows the same rule and gives its caller no response for an ftp address.
    void onlyHttpAndHttpsAreSpoken()
    {
        QTemporaryDir target;
        QString failure;
        try {
            test::waitFor(download({.url = QStringLiteral("file:///etc/hostname"),
                                    .savePath = target.path() + QStringLiteral("/a")}));
        } catch (const DownloadError& e) {
            failure = e.text();
        }
        QVERIFY2(failure.contains(QStringLiteral("speaks only http and https")), qPrintable(failure));
        QVERIFY(QDir(target.path()).isEmpty());
        QVERIFY(!answerReported(ApiMethod::get(QStringLiteral("ftp://127.0.0.1:1/list.txt"))));
    }

    void headersWithControlCharactersNeverLeave()
    {
        test::RawServer server([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\n\r\n"); });
        const QString header = QString::fromLatin1(ApiMethod::kAccessKeyHeader);
        // A line break inside a value would end the header and let the rest pass as a header of
        // its own. A NUL would cut the value short wherever it is handled as a C string. In all
        // three cases the request must not reach the server.
        for (const QString& value : {QStringLiteral("key\r\nX-Injected: 1"), QStringLiteral("key\nX: 1"),
                                     QStringLiteral("key") + QChar(0)}) {
            const auto response =
                answerReported(ApiMethod::post(QString::fromStdString(server.url("/logout")), std::nullopt,
                                               RequestHeaders{{header, value}}));
            QVERIFY(!response);
        }
        QVERIFY(server.requests().empty());
        // The report names the refusal and never the value.
        test::waitFor(SentryClient::instance().flush());
        const QStringList reports = reportTexts(m_services);
        // One report for each refused value. Checking the count first keeps the loop below from
        // passing on an empty list.
        QCOMPARE(reports.size(), 3);
        for (const QString& report : reports) {
            QVERIFY2(report.contains(QStringLiteral("control characters")), qPrintable(report));
            QVERIFY(!report.contains(QStringLiteral("X-Injected")));
        }
    }

    // Without a body there is nothing for a content type to describe, so the first request must
    // lack the header, while the second, which has a JSON object, must carry it.
    void bodylessPostSendsNoContentType()
    {
        test::RawServer server([](const std::string&) {
            return std::string(
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
        });
        const QString url = QString::fromStdString(server.url("/user"));
        QVERIFY(answerReported(ApiMethod::post(url)));
        QVERIFY(answerReported(ApiMethod::post(url, QJsonObject{{QStringLiteral("a"), 1}})));
        const std::vector<std::string> requests = server.requests();
        QCOMPARE(requests.size(), 2u);
        const auto lower = [](std::string text) {
            for (char& c : text) {
                // The cast to unsigned char is needed because std::tolower is undefined for
                // negative values other than EOF, which a plain char above 127 can be.
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            return text;
        };
        // The whole request is lower-cased before the search, so the header would be found in any
        // spelling.
        QVERIFY2(lower(requests[0]).find("content-type") == std::string::npos, requests[0].c_str());
        QVERIFY(requests[1].find("Content-Type: application/json\r\n") != std::string::npos);
    }

    // Maps each way a transfer can end to its TransferFailure. The setup column names the
    // arrangement made in the test body, and those strings must match the comparisons there
    // exactly: a misspelled one would run the row without its arrangement. %RAW%, %SIM% and %PORT%
    // are filled in once the server has a port.
    void transferFailures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<TransferFailure>("expected");
        const QByteArray file("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd");
        const QByteArray empty("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        QTest::newRow("answered") << "%RAW%/a" << file << "" << TransferFailure::none;
        QTest::newRow("nobody listens")
            << "http://127.0.0.1:1/a" << QByteArray() << "" << TransferFailure::connectionError;
        QTest::newRow("cut off") << "%RAW%/a"
                                 << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd") << ""
                                 << TransferFailure::connectionError;
        QTest::newRow("no answer in time") << "%SIM%/files/client/big.bin" << QByteArray() << "answer late"
                                           << TransferFailure::connectionTimeout;
        QTest::newRow("answer stalls") << "%SIM%/files/client/big.bin" << QByteArray() << "body stalls"
                                       << TransferFailure::receiveTimeout;
        // The server answers a secure connection with plain HTTP text, so the handshake fails
        // before a certificate is seen. The client still files this under badCertificate.
        QTest::newRow("no secure connection")
            << "https://127.0.0.1:%PORT%/a" << file << "" << TransferFailure::badCertificate;
        QTest::newRow("scheme it does not speak")
            << "ftp://127.0.0.1:%PORT%/a" << file << "" << TransferFailure::refused;
        QTest::newRow("header with a line break")
            << "%RAW%/a" << file << "header with a line break" << TransferFailure::refused;
        QTest::newRow("redirect to a local file")
            << "%RAW%/a"
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n")
            << "" << TransferFailure::refused;
        QTest::newRow("redirect to an untrusted source")
            << "%RAW%/a"
            << QByteArray(
                   "HTTP/1.1 302 Found\r\nLocation: http://0.0.0.0:%PORT%/b\r\nContent-Length: 0\r\n\r\n")
            << "trusted sources only" << TransferFailure::refused;
        QTest::newRow("sink refuses the body")
            << "%RAW%/a" << file << "sink refuses the start" << TransferFailure::writeAborted;
        // Even a body of zero bytes has to be offered to the sink. The refusal comes from
        // bodyStart, which therefore must be called although no write will follow.
        QTest::newRow("sink refuses an empty body")
            << "%RAW%/a" << empty << "sink refuses the start" << TransferFailure::writeAborted;
        QTest::newRow("sink fails a write")
            << "%RAW%/a" << file << "sink refuses a write" << TransferFailure::writeAborted;
        QTest::newRow("cancelled") << "%RAW%/a" << file << "cancelled" << TransferFailure::cancelled;
        // An answer from before HTTP/1.0: libcurl declines it like a scheme, yet nothing was refused.
        QTest::newRow("not an HTTP answer")
            << "%RAW%/a" << QByteArray("hello\r\n\r\n") << "" << TransferFailure::other;
    }
    void transferFailures()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, answer);
        QFETCH(QString, setup);
        QFETCH(TransferFailure, expected);
        const bool secure = url.startsWith(QLatin1String("https:"));
        test::RawServer server(
            [&answer](const std::string& request) {
                // Where the redirects lead.
                if (request.starts_with("GET /b ")) {
                    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil");
                }
                return answer.toStdString();
            },
            secure ? test::RawServer::Turn::speaksFirst : test::RawServer::Turn::afterRequest);
        const QString port = QString::number(server.port());
        answer.replace("%PORT%", port.toLatin1());
        url.replace(QStringLiteral("%RAW%"), QStringLiteral("http://127.0.0.1:") + port)
            .replace(QStringLiteral("%SIM%"), QString::fromStdString(m_services.baseUrl()))
            .replace(QStringLiteral("%PORT%"), port);
        HttpRequest request;
        request.url = url.toUtf8();
        // A stall limit of one second keeps the two timeout rows short. The simulated server holds
        // back for five seconds, well beyond the limit, so the client gives up first.
        request.stallSeconds = 1;
        const std::chrono::milliseconds longerThanAStall(5000);
        if (setup == QLatin1String("answer late")) {
            m_services.faults().setAnswerDelay("/files/client/big.bin", longerThanAStall);
        } else if (setup == QLatin1String("body stalls")) {
            m_services.faults().setSlowBodies({0, longerThanAStall});
        } else if (setup == QLatin1String("header with a line break")) {
            request.headers.emplace_back("X-Key", "key\r\nX-Injected: 1");
        } else if (setup == QLatin1String("trusted sources only")) {
            request.trustedSourceOnly = true;
        } else if (setup == QLatin1String("sink refuses the start")) {
            // The write callback accepts everything here, so the failure can only come from the
            // refused start. The write row below turns this around, accepting the start and
            // refusing the data.
            request.bodyStart = [](int, const HttpHeaders&) { return false; };
            request.write = [](const char*, std::size_t) { return HttpRequest::Take::taken; };
        } else if (setup == QLatin1String("sink refuses a write")) {
            request.bodyStart = [](int, const HttpHeaders&) { return true; };
            request.write = [](const char*, std::size_t) { return HttpRequest::Take::refused; };
        } else if (setup == QLatin1String("cancelled")) {
            request.cancelToken = std::make_shared<CancelToken>();
            request.cancelToken->cancel();
        }
        const HttpResult result = test::waitFor(HttpClient::instance().send(std::move(request)));
        QVERIFY2(result.failure == expected, qPrintable(result.errorText));
        // Ties the two result fields together: the outcome is completed exactly when there is no
        // failure, and cancelled exactly when the failure is cancelled. All other failures must
        // have neither outcome.
        QCOMPARE(result.outcome == HttpResult::Outcome::completed, expected == TransferFailure::none);
        QCOMPARE(result.outcome == HttpResult::Outcome::cancelled, expected == TransferFailure::cancelled);
    }

    // A service's answer is read into memory only up to its cap, whatever its status: a longer one
    // fails as a broken answer, and its transfer ends when the body passes the cap, not at its end.
    void answersStopAtTheirCap_data()
    {
        using Body = test::StreamingServer::Body;
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("bodySize"); // of the body's first bytes, a JSON text
        QTest::addColumn<Body>("kind");
        // The column holds an int, so the cap is converted once here. The last two rows stand on
        // either side of the limit: cap bytes are accepted and cap + 1 bytes are not.
        const int cap = static_cast<int>(build::kMaxJsonAnswerBytes);
        const QByteArray json("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
        QTest::newRow("endless") << QByteArray("GET") << json + "Connection: close\r\n" << 0 << Body::endless;
        QTest::newRow("endless in chunks") << QByteArray("GET") << json + "Transfer-Encoding: chunked\r\n"
                                           << 0 << Body::endlessChunked;
        QTest::newRow("endless to a post") << QByteArray("POST") << json + "Connection: close\r\n"
                                           << 0 << Body::endless;
        QTest::newRow("endless error page")
            << QByteArray("GET")
            << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n"
                          "Connection: close\r\n")
            << 0 << Body::endless;
        // The announced length is 1024 * 1024 * 1024 bytes with an endless body behind it, so the
        // client can give up on the announcement or on the bytes received, and either satisfies
        // the test.
        QTest::newRow("a gigabyte announced") << QByteArray("GET") << json + "Content-Length: 1073741824\r\n"
                                              << 0 << Body::endless;
        QTest::newRow("a byte over the cap") << QByteArray("GET") << json + "Content-Length: %LENGTH%\r\n"
                                             << cap + 1 << Body::finite;
        QTest::newRow("the cap exactly") << QByteArray("GET") << json + "Content-Length: %LENGTH%\r\n"
                                         << cap << Body::finite;
    }
    void answersStopAtTheirCap()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, head);
        QFETCH(int, bodySize);
        QFETCH(test::StreamingServer::Body, kind);
        const std::size_t cap = build::kMaxJsonAnswerBytes;
        // A JSON text of bodySize bytes, or the start of an endless list.
        const std::string body = bodySize > 0 ? '"' + std::string(std::size_t(bodySize) - 2, 'a') + '"' : "[";
        head.replace("%LENGTH%", QByteArray::number(bodySize));
        test::StreamingServer server(head.toStdString(), body, kind);
        const QString url = QString::fromStdString(server.url("/endless"));
        const ApiResult result = test::waitFor(method == "POST" ? ApiMethod::post(url) : ApiMethod::get(url));
        if (kind == test::StreamingServer::Body::finite && std::size_t(bodySize) <= cap) {
            QVERIFY(result.ok());
            QCOMPARE(result.response().data.toString().size(), bodySize - 2);
            return;
        }
        QVERIFY(!result.ok());
        // Going over the cap is an unknown failure without a response, even for the row with
        // status 500. The status is not passed on once the body has been given up.
        QCOMPARE(result.failure().kind(), HttpFailure::Kind::unknown);
        QVERIFY(!result.failure().response());
        QVERIFY2(result.failure().error().value_or(QString()).contains(QStringLiteral("longer than")),
                 qPrintable(result.failure().error().value_or(QString())));
        // Stopped near the cap: what the socket buffers held when the client let go is all beyond it.
        QVERIFY2(server.bodyBytesSent() < 4 * cap, qPrintable(QString::number(server.bodyBytesSent())));
    }

    // Codes are matched exactly: the case counts, blanks are not trimmed, and a value that is no
    // string, or a missing key, falls under other. Three different codes mean an expired session.
    // Anything unrecognised must never be read as success.
    void resCodes_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<ResCode>("meaning");
        const auto code = [](const QJsonValue& value) {
            return QJsonObject{{QStringLiteral("resCode"), value}};
        };
        QTest::newRow("S01") << code(QStringLiteral("S01")) << ResCode::success;
        QTest::newRow("E01") << code(QStringLiteral("E01")) << ResCode::sessionExpired;
        QTest::newRow("FL1") << code(QStringLiteral("FL1")) << ResCode::sessionExpired;
        QTest::newRow("F01") << code(QStringLiteral("F01")) << ResCode::sessionExpired;
        QTest::newRow("a refusal") << code(QStringLiteral("L02")) << ResCode::other;
        QTest::newRow("other case") << code(QStringLiteral("s01")) << ResCode::other;
        QTest::newRow("padded") << code(QStringLiteral(" FL1")) << ResCode::other;
        QTest::newRow("empty") << code(QString()) << ResCode::other;
        QTest::newRow("a number") << code(1) << ResCode::other;
        QTest::newRow("null") << code(QJsonValue()) << ResCode::other;
        QTest::newRow("missing") << QJsonObject{{QStringLiteral("result"), QStringLiteral("S01")}}
                                 << ResCode::other;
    }
    void resCodes()
    {
        QFETCH(QJsonObject, body);
        QFETCH(ResCode, meaning);
        QCOMPARE(resCodeOf(body), meaning);
    }

    // Fixes the shape of the text for file errors. EACCES and EPERM share one piece of advice, and
    // EIO stands for all codes that get none.
    void fileErrorsAPlayerCanActOnAreSpelledOut_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("advice");
        QTest::newRow("disk full") << ENOSPC << "the disk is full";
        QTest::newRow("read-only file system") << EROFS << "read-only file system";
        QTest::newRow("permission") << EACCES << "no permission to write here";
        QTest::newRow("operation not permitted") << EPERM << "no permission to write here";
        QTest::newRow("anything else") << EIO << "";
    }
    void fileErrorsAPlayerCanActOnAreSpelledOut()
    {
        QFETCH(int, error);
        QFETCH(QString, advice);
        const QString text =
            fileErrorText(QStringLiteral("Write failed"), QStringLiteral("/games/a.pak"), error);
        QVERIFY2(text.startsWith(
                     QStringLiteral("FileSystemException: Write failed, path = '/games/a.pak' (OS Error: ")),
                 qPrintable(text));
        // The number stays readable for the player's messages, which are chosen by it.
        QVERIFY(text.contains(QStringLiteral("errno = %1)").arg(error)));
        // The separator may appear only when there is advice to follow it, so an error without
        // advice must not end in a dangling dash.
        QCOMPARE(text.contains(QStringLiteral(" - ")), !advice.isEmpty());
        QVERIFY(text.contains(advice));
    }

    // Messages are picked by searching the text for an error number. The search is a plain
    // substring one, so errno = 50 also counts as 5, and when 5 and 32 both occur, 5 wins. The
    // Linux codes 13, 1 and 30 share the message for 5, and 26 and 16 share the one for 32. Other
    // codes give a message only with showSystem set.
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
            // toLatin1 creates a temporary whose characters live until the end of this full
            // expression, so the pointer is valid during the lookup but must not be kept beyond
            // it.
            QCOMPARE(message, std::optional(Messages::text(key.toLatin1().constData())));
        }
    }

    // Every report starts with the environment and the user id. In the table -1 stands for no user
    // id, which the report writes as null. In the dev environment nothing is sent at all, so that
    // row expects an empty list and not an empty text.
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

    // The exception is thrown after a suspension, when startTask has long returned and no caller
    // is left to catch it. The installed handlers must turn it into a report.
    void escapingFailureIsReported()
    {
        SentryClient::instance().installHandlers();
        // The lambda captures nothing, and must not start to: the closure is a temporary that is
        // gone when the coroutine resumes after the sleep, so a captured value would then be read
        // from a destroyed object.
        startTask([]() -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw std::runtime_error("nobody caught this");
        }());
        // QTRY_VERIFY keeps the event loop running while it waits. The timer needs that to fire,
        // and the report needs it to be sent.
        QTRY_VERIFY(!m_services.envelopes().empty());
        QVERIFY2(reportTexts(m_services).value(0).contains(QStringLiteral("nobody caught this")),
                 qPrintable(reportTexts(m_services).value(0)));
        // Leaves an empty handler behind for the cases that follow.
        errors::setHandler({});
    }

    void crashReportIsSentAtTheNextStart()
    {
        // What a crash leaves behind: the failure and its stack, in the outbox.
        QDir().mkpath(SentryClient::outboxFolder());
        writeFile(SentryClient::outboxFolder() + QStringLiteral("/123-1.envelope"),
                  "uncaught: boom\n#0 somewhere");
        // The client picks up files from the outbox when it is initialised, so the envelope has to
        // be on disk before this call. The first line of the file becomes the reported text, and
        // the file is removed once it has been delivered.
        SentryClient::instance().init(
            QString::fromStdString(m_services.sentryDsn("0123456789abcdef0123456789abcdef", "42")));
        test::waitFor(SentryClient::instance().flush());
        QCOMPARE(reportTexts(m_services), QStringList{QStringLiteral("uncaught: boom")});
        QVERIFY(QDir(SentryClient::outboxFolder()).isEmpty());
    }

    // With the server answering 503, one report produces three envelopes: the first attempt and
    // two retries. After that it leaves the queue, so a flush ends even when the service stays
    // down.
    void undeliverableReportIsDroppedAfterRetries()
    {
        m_services.faults().setIngestStatus(503);
        SentryClient::instance().captureException(QStringLiteral("unlucky"));
        test::waitFor(SentryClient::instance().flush());
        QCOMPARE(m_services.envelopes().size(), 3u);
        QCOMPARE(SentryClient::instance().queued(), 0);
    }

    // The last part of the path is the project, and what stands before it is kept as a prefix:
    // /sentry/1 becomes /sentry/api/1/envelope/. The key belongs to the login part of the address
    // and does not appear in the result. A missing key, a missing project or a scheme other than
    // http and https makes the parse fail.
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
    // Members are built in this order and destroyed in reverse, so m_home exists before the
    // services and the tree and is still there while they are torn down.
    test::TestHome m_home;
    sim::Services m_services;
    QTemporaryDir m_tree;
};

// Runs the cases under a QCoreApplication, which supplies the event loop without needing a
// display. The moc file must be included after the class, because Q_OBJECT is used in a source
// file and the generated code needs the full definition.
QTEST_GUILESS_MAIN(TestApiMethod)
#include "test_api_method.moc"
