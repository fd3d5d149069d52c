#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>
#include <zlib.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QRegularExpression>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include "app/patch/key_statement.h"
#include "app/patch/list_signature.h"
#include "app/patch/patch_list.h"
#include "platform/crypto.h"
#include "sim/demo_clients.h"
#include "sim/patch_list.h"
#include "sim/services.h"
#include "sim/test_keys.h"
#include "velk_build_settings.h"

using velk::sim::AllowList;
using velk::sim::BalanceQuery;
using velk::sim::Banner;
using velk::sim::BannerFault;
using velk::sim::Banners;
using velk::sim::LoginAnswer;
using velk::sim::Maintenance;
using velk::sim::OversizeBody;
using velk::sim::PatchEntry;
using velk::sim::PatchInfo;
using velk::sim::Services;
using velk::sim::SlowBodies;
using velk::sim::User;
namespace fs = std::filesystem;

namespace {
constexpr char kPatchInfoPath[] = "/vuvoziroz_ad/api/launcher/info/patch.do";
constexpr char kEnvelopePath[] = "/sentry/api/42/envelope/";
constexpr char kLoginPath[] = "/auth/api/v2/auth/login.do";
constexpr char kLogoutPath[] = "/auth/api/v2/user/logout.do";
constexpr char kUserInfoPath[] = "/auth/api/v2/user/mypage/info/2.do";
constexpr char kWorldLinkPath[] = "/auth/api/v2/user/launcher/genmyworldlinkobj.do";
constexpr char kIpCheckPath[] = "/vuvoziroz_ad/api/launcher/chk/ip.do";
constexpr char kMaintenancePath[] = "/content/launcher/patchVersion/client_state.json";
constexpr char kAllowListPath[] = "/content/launcher/setting/velk-white-user.json";
constexpr char kBannerPath[] = "/vuvoziroz_ad/api/launcher/info/banner.do";
constexpr char kBalancePath[] = "/web/v3/retrieve/x/staticBalanceOf";
constexpr char kPlayerWallet[] = "0x5e1f0c2a9b7d4e3f8a6c1b0d2e4f6a8c9b7d5e3f";
constexpr char kAccessKeyHeader[] = "Zuredu-Diverizudor";
constexpr char kDefaultPassword[] = "Velk!2345";
constexpr std::size_t kBigSize = 100000;

// Thursday 5 January 2023 23:59:59 UTC: already Friday the 6th in the test's zone, so a date
// written in the wrong zone shows in the day as well as in the hour.
constexpr std::time_t kWinter = 1672963199;
// Friday 14 July 2023 10:20:30 UTC, in summer time.
constexpr std::time_t kSummer = 1689330030;

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

QByteArray bytes(const std::string& value)
{
    return QByteArray::fromStdString(value);
}

int statusOf(const httplib::Result& result)
{
    return result ? result->status : -1;
}

std::string deterministicBytes(std::size_t size)
{
    std::mt19937 random(7);
    std::string data(size, '\0');
    for (char& c : data) {
        c = static_cast<char>(random());
    }
    return data;
}

void writeFile(const fs::path& path, const std::string& content, std::time_t modified)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    fs::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{modified}}));
}

// The release line of a served list, read as the launcher reads it; absent when it has none.
std::optional<velk::sim::ListRelease> releaseOf(const std::string& list)
{
    const std::optional<velk::ListRelease> release =
        velk::ListRelease::of(velk::PatchList::parse(QByteArray::fromStdString(list)));
    if (!release) {
        return std::nullopt;
    }
    return velk::sim::ListRelease{.sequence = release->sequence,
                                  .expires = release->expires.toSecsSinceEpoch()};
}

std::unique_ptr<httplib::Client> clientOf(int port)
{
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_connection_timeout(5, 0);
    client->set_read_timeout(10, 0);
    // Bodies exactly as they went over the wire, and paths exactly as written.
    client->set_decompress(false);
    client->set_url_encode(false);
    return client;
}

QByteArray gunzip(const std::string& compressed)
{
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return {};
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    QByteArray out;
    char buffer[4096];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.avail_out));
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray("<not a complete gzip stream>");
}

QJsonObject jsonOf(const std::string& body)
{
    return QJsonDocument::fromJson(bytes(body)).object();
}

// Reads the process's output until the line that ends the list of addresses.
QString readBanner(QProcess& process)
{
    QString banner;
    while (!banner.contains(QStringLiteral("Ctrl+C ends it."))) {
        if (!process.waitForReadyRead(10000)) {
            return banner;
        }
        banner += QString::fromUtf8(process.readAllStandardOutput());
    }
    return banner;
}

std::string loginBody(const QString& username, const QString& password)
{
    return QJsonDocument(QJsonObject{{"type", 1}, {"username", username}, {"password", password}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

httplib::Result postLogin(httplib::Client& client, const QString& environment, const std::string& body)
{
    return client.Post("/env/" + environment.toStdString() + kLoginPath, body, "application/json");
}

// The access key of a login that went through; "" when it was refused.
std::string logIn(httplib::Client& client, const QString& environment, const QString& username,
                  const QString& password)
{
    const auto result = postLogin(client, environment, loginBody(username, password));
    return result ? result->get_header_value("zuredu-diverizudor") : std::string();
}

// A POST as the launcher sends it to the session's endpoints: the access key header and no body.
httplib::Result postWithKey(httplib::Client& client, const QString& environment, const char* path,
                            const std::optional<std::string>& accessKey)
{
    httplib::Headers headers;
    if (accessKey) {
        headers.emplace(kAccessKeyHeader, *accessKey);
    }
    return client.Post("/env/" + environment.toStdString() + path, headers, "", "application/json");
}

QString resCodeOf(const httplib::Result& result)
{
    return result ? jsonOf(result->body).value("resCode").toString() : QStringLiteral("<no reply>");
}

// The "mypage" object the user information answers for the key; empty when it refuses.
QJsonObject mypageOf(httplib::Client& client, const QString& environment, const std::string& accessKey)
{
    const auto result = postWithKey(client, environment, kUserInfoPath, accessKey);
    if (resCodeOf(result) != QStringLiteral("S01")) {
        return {};
    }
    return jsonOf(result->body).value("result").toObject().value("mypage").toObject();
}

// The "vpw" object of the chain API's answer to a balance request on `chain` with `query`.
QJsonObject vpwOf(httplib::Client& client, const QString& chain, const QString& query)
{
    const auto result =
        client.Get("/chain/" + chain.toStdString() + kBalancePath + "?" + query.toStdString());
    if (statusOf(result) != 200) {
        return QJsonObject{{"<status>", statusOf(result)}};
    }
    return jsonOf(result->body).value("result").toObject().value("data").toObject().value("vpw").toObject();
}

QJsonObject velkBalance(const QString& amount)
{
    return QJsonObject{{"VELK", QJsonObject{{"balance", amount}}}};
}

// The link in a web-login page, as a browser would follow it.
QString linkInPage(const std::string& page)
{
    const auto match = QRegularExpression("href=\"(velklauncher:[^\"]*)\"").match(text(page));
    QString link = match.captured(1);
    return link.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// The client version the patch info of the environment announces.
QString announcedClient(httplib::Client& client, const QString& environment)
{
    const auto info = client.Get("/env/" + environment.toStdString() + kPatchInfoPath);
    if (!info || info->status != 200) {
        return QStringLiteral("<no patch info>");
    }
    const QJsonObject entry = jsonOf(info->body).value("data").toObject().value("client").toObject();
    // The list must be the version's own, or the launcher would fetch another version's files.
    if (!entry.value("patchFile")
             .toString()
             .endsWith("/lists/client-" + entry.value("patchVersion").toString() + ".txt")) {
        return QStringLiteral("<list of another version: %1>").arg(entry.value("patchFile").toString());
    }
    return entry.value("patchVersion").toString();
}

struct FileState {
    QByteArray bytes;
    qint64 modified = 0;
    bool executable = false;
    bool operator==(const FileState&) const = default;
};

// Every file below `root` by its path from there.
QMap<QString, FileState> filesUnder(const QString& root)
{
    QMap<QString, FileState> files;
    QDirIterator walk(root, QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QFileInfo info(path);
        files.insert(path.mid(root.size() + 1),
                     {file.readAll(), info.lastModified().toSecsSinceEpoch(), info.isExecutable()});
    }
    return files;
}

// What an update from `previous` fetches: the paths of the entries of `current` whose folder, size
// and date no entry of `previous` has. Written apart from the launcher's own code, as a check of the
// lists the services publish.
QStringList fetchedByAnUpdate(const std::string& current, const std::string& previous)
{
    const auto entries = [](const std::string& list) {
        QList<QStringList> fields;
        for (const QString& line : text(list).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).mid(3)) {
            fields << line.split('\t');
        }
        return fields;
    };
    QSet<QString> known;
    for (const QStringList& entry : entries(previous)) {
        known.insert(entry[1] + '\t' + entry[3] + '\t' + entry[4]);
    }
    QStringList fetched;
    for (const QStringList& entry : entries(current)) {
        if (!known.contains(entry[1] + '\t' + entry[3] + '\t' + entry[4])) {
            fetched << (entry[1] == QStringLiteral("/") ? QString() : entry[1].mid(1) + '/') + entry[2];
        }
    }
    fetched.sort();
    return fetched;
}

// Starts the program and answers the port it listens on, 0 when it did not come up.
int startProgram(QProcess& process, const QStringList& arguments, QString* banner = nullptr)
{
    process.start(QStringLiteral(VELK_SERVICES_SIM), QStringList{"--port", "0"} + arguments);
    if (!process.waitForStarted()) {
        return 0;
    }
    const QString printed = readBanner(process);
    if (banner) {
        *banner = printed;
    }
    return QRegularExpression("on http://127\\.0\\.0\\.1:(\\d+)\n").match(printed).captured(1).toInt();
}
} // namespace

class TestServicesSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A zone with summer time and an offset, so that local and universal time differ.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
        QCOMPARE(QDateTime::fromSecsSinceEpoch(kSummer).offsetFromUtc(), 2 * 3600);

        QVERIFY(m_dir.isValid());
        m_tree = fs::path(m_dir.path().toStdString()) / "tree";
        m_outside = fs::path(m_dir.path().toStdString()) / "outside";
        writeFile(m_tree / "a.txt", "hello\n", kWinter);
        writeFile(m_tree / "Data/Maps/b.pak", deterministicBytes(kBigSize), kSummer);
        writeFile(m_tree / "Data/empty.bin", "", kWinter);
        writeFile(m_tree / "with space.txt", "spaced\n", kWinter);
        writeFile(m_outside / "secret.txt", "secret\n", kWinter);
        fs::create_symlink("../outside/secret.txt", m_tree / "leaving.txt");
        fs::create_symlink("Data/Maps/b.pak", m_tree / "staying.pak");
    }

    void init()
    {
        m_sim.emplace();
        m_sim->start();
        m_sim->addTree("t", m_tree);
        m_client = clientOf(m_sim->port());
    }

    void cleanup()
    {
        m_client.reset();
        m_sim.reset();
    }

    void servesFilesWithLengthAndDate_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("lastModified");

        QTest::newRow("file in the root") << "/files/t/a.txt"
                                          << "a.txt"
                                          << "Thu, 05 Jan 2023 23:59:59 GMT";
        QTest::newRow("file of many chunks in a folder") << "/files/t/Data/Maps/b.pak"
                                                         << "Data/Maps/b.pak"
                                                         << "Fri, 14 Jul 2023 10:20:30 GMT";
        QTest::newRow("empty file") << "/files/t/Data/empty.bin"
                                    << "Data/empty.bin"
                                    << "Thu, 05 Jan 2023 23:59:59 GMT";
        QTest::newRow("encoded blank in the name") << "/files/t/with%20space.txt"
                                                   << "with space.txt"
                                                   << "Thu, 05 Jan 2023 23:59:59 GMT";
        QTest::newRow("link that stays in the tree") << "/files/t/staying.pak"
                                                     << "Data/Maps/b.pak"
                                                     << "Fri, 14 Jul 2023 10:20:30 GMT";
    }

    void servesFilesWithLengthAndDate()
    {
        QFETCH(QString, path);
        QFETCH(QString, file);
        QFETCH(QString, lastModified);
        QFile expected(QString::fromStdString((m_tree / file.toStdString()).string()));
        QVERIFY(expected.open(QIODevice::ReadOnly));
        const QByteArray content = expected.readAll();

        const auto result = m_client->Get(path.toStdString());
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        QCOMPARE(text(result->get_header_value("Content-Length")), QString::number(content.size()));
        QCOMPARE(text(result->get_header_value("Last-Modified")), lastModified);
        QVERIFY(!result->has_header("Content-Encoding"));
        QCOMPARE(bytes(result->body), content);
    }

    void ifModifiedSince_data()
    {
        QTest::addColumn<QString>("since");
        QTest::addColumn<bool>("answerLauncherForm");
        QTest::addColumn<int>("status");

        // a.txt was last written on Thu, 05 Jan 2023 23:59:59 GMT, Fri 6 Jan 00:59:59 in the zone.
        QTest::newRow("HTTP date equal to the file's") << "Thu, 05 Jan 2023 23:59:59 GMT" << false << 304;
        QTest::newRow("HTTP date after the file's") << "Fri, 06 Jan 2023 00:00:00 GMT" << false << 304;
        QTest::newRow("HTTP date a second before") << "Thu, 05 Jan 2023 23:59:58 GMT" << false << 200;
        QTest::newRow("RFC 850 form") << "Thursday, 05-Jan-23 23:59:59 GMT" << false << 304;
        QTest::newRow("RFC 850 form a second before") << "Thursday, 05-Jan-23 23:59:58 GMT" << false << 200;
        QTest::newRow("asctime form") << "Thu Jan  5 23:59:59 2023" << false << 304;
        QTest::newRow("asctime form a second before") << "Thu Jan  5 23:59:58 2023" << false << 200;
        QTest::newRow("zone other than GMT is no HTTP date")
            << "Thu, 05 Jan 2023 23:59:59 CET" << false << 200;
        QTest::newRow("not a date") << "yesterday" << false << 200;
        QTest::newRow("launcher form, switch off") << "Fri, 6 Jan 2023 00:59:59 " << false << 200;
        QTest::newRow("launcher form, switch on") << "Fri, 6 Jan 2023 00:59:59 " << true << 304;
        QTest::newRow("launcher form of a later second, switch on")
            << "Fri, 6 Jan 2023 01:00:00 " << true << 200;
        QTest::newRow("launcher form in universal time, switch on")
            << "Thu, 5 Jan 2023 23:59:59 " << true << 200;
        QTest::newRow("switch on leaves HTTP dates as they are")
            << "Thu, 05 Jan 2023 23:59:58 GMT" << true << 200;
    }

    void ifModifiedSince()
    {
        QFETCH(QString, since);
        QFETCH(bool, answerLauncherForm);
        QFETCH(int, status);
        m_sim->faults().setAnswerLauncherDateForm(answerLauncherForm);

        const auto result = m_client->Get("/files/t/a.txt", {{"If-Modified-Since", since.toStdString()}});
        QVERIFY(result);
        QCOMPARE(result->status, status);
        QCOMPARE(text(result->get_header_value("Last-Modified")),
                 QStringLiteral("Thu, 05 Jan 2023 23:59:59 GMT"));
        QCOMPARE(bytes(result->body), status == 200 ? QByteArray("hello\n") : QByteArray());
    }

    void pathsOutsideTheTreeAreNotFound_data()
    {
        QTest::addColumn<QString>("path");

        QTest::newRow("dot-dot to a sibling folder") << "/files/t/../outside/secret.txt";
        QTest::newRow("dot-dot after a folder") << "/files/t/Data/../../outside/secret.txt";
        QTest::newRow("encoded dot-dot") << "/files/t/%2e%2e/outside/secret.txt";
        QTest::newRow("link that leaves the tree") << "/files/t/leaving.txt";
        QTest::newRow("the tree's folder") << "/files/t/";
        QTest::newRow("a folder in the tree") << "/files/t/Data";
        QTest::newRow("missing file") << "/files/t/missing.txt";
        QTest::newRow("unknown tree") << "/files/other/a.txt";
    }

    void pathsOutsideTheTreeAreNotFound()
    {
        QFETCH(QString, path);
        const auto result = m_client->Get(path.toStdString());
        QVERIFY(result);
        QCOMPARE(result->status, 404);
        QCOMPARE(result->body.find("secret"), std::string::npos);
    }

    void patchInfoPerEnvironment_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("data");

        const QJsonObject launcher{{"patchFile", "http://127.0.0.1:1/lists/launcher.txt"},
                                   {"patchVersion", "1.2.1+37"}};
        const QJsonObject client{{"patchFile", "http://127.0.0.1:1/lists/client.txt"},
                                 {"patchVersion", "1.4.2"}};
        QTest::newRow("live") << "live" << 200 << QJsonObject{{"launcher", launcher}, {"client", client}};
        QTest::newRow("qa without a launcher entry") << "qa" << 200 << QJsonObject{{"client", client}};
        QTest::newRow("liveqa with characters to escape")
            << "liveqa" << 200
            << QJsonObject{{"launcher", QJsonObject{{"patchFile", "http://127.0.0.1:1/a\"b\\c.txt"},
                                                    {"patchVersion", "1.0.0\n"}}}};
        QTest::newRow("dev without settings") << "dev" << 404 << QJsonObject();
        QTest::newRow("Live is not live") << "Live" << 404 << QJsonObject();
    }

    void patchInfoPerEnvironment()
    {
        QFETCH(QString, environment);
        QFETCH(int, status);
        QFETCH(QJsonObject, data);
        m_sim->setPatchInfo("live", PatchInfo{PatchEntry{"http://127.0.0.1:1/lists/launcher.txt", "1.2.1+37"},
                                              PatchEntry{"http://127.0.0.1:1/lists/client.txt", "1.4.2"}});
        m_sim->setPatchInfo(
            "qa", PatchInfo{std::nullopt, PatchEntry{"http://127.0.0.1:1/lists/client.txt", "1.4.2"}});
        m_sim->setPatchInfo("liveqa",
                            PatchInfo{PatchEntry{"http://127.0.0.1:1/a\"b\\c.txt", "1.0.0\n"}, std::nullopt});

        const auto result = m_client->Get("/env/" + environment.toStdString() + kPatchInfoPath);
        QVERIFY(result);
        QCOMPARE(result->status, status);
        if (status != 200) {
            return;
        }
        QCOMPARE(text(result->get_header_value("Content-Type")), QStringLiteral("application/json"));
        QJsonParseError error;
        const QJsonObject reply = QJsonDocument::fromJson(bytes(result->body), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(reply.value("resCode").toString(), QStringLiteral("S01"));
        QCOMPARE(reply.value("data").toObject(), data);
    }

    void patchListDescribesTheFolder()
    {
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        writeFile(root / "a.dll", "12345", kSummer);
        writeFile(root / "Data/Maps/b.pak", deterministicBytes(3000), kWinter);
        writeFile(root / "Data/c.txt", "c", kSummer + 1);
        writeFile(root / "Data/empty.bin", "", kWinter - 86400 * 40);
        writeFile(root / "z/y/x.dat", "xx", kWinter);
        writeFile(root / "list.txt", "a stale list\n", kWinter);

        velk::sim::writePatchList(root, "http://127.0.0.1:1/files/client", root / "list.txt");

        QFile listFile(dir.filePath("list.txt"));
        QVERIFY(listFile.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(listFile.readAll()).split(QRegularExpression("\r\n|\r|\n"));
        QCOMPARE(lines.takeLast(), QString()); // the last line is ended too
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines[0].split(": ").value(1), QStringLiteral("http://127.0.0.1:1/files/client"));

        QStringList expectedPaths;
        qint64 total = 0;
        QDirIterator walk(dir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QString path = walk.next().mid(dir.path().size());
            if (path != QStringLiteral("/list.txt")) {
                expectedPaths << path;
                total += QFileInfo(walk.filePath()).size();
            }
        }
        expectedPaths.sort();
        QCOMPARE(lines[2].split(": ").value(1), QString::number(total));

        const QRegularExpression launcherDate(
            "^(\\w{3}, \\d{1,2} \\w{3} \\d{4} \\d{2}:\\d{2}:\\d{2}) (\\S+)$");
        QStringList listedPaths;
        for (const QString& line : lines.mid(3)) {
            const QStringList fields = line.split('\t');
            QVERIFY2(fields.size() == 6, qPrintable(line));
            QVERIFY2(fields[1].startsWith('/'), qPrintable(line));
            const QString path = (fields[1] == QStringLiteral("/") ? QString() : fields[1]) + '/' + fields[2];
            listedPaths << path;
            const QFileInfo file(dir.path() + path);
            QCOMPARE(fields[3], QString::number(file.size()));
            QFile content(file.filePath());
            QVERIFY(content.open(QIODevice::ReadOnly));
            QCOMPARE(fields[5],
                     "sha256:" +
                         QCryptographicHash::hash(content.readAll(), QCryptographicHash::Sha256).toHex());
            const auto date = launcherDate.match(fields[4]);
            QVERIFY2(date.hasMatch(), qPrintable(fields[4]));
            const QDateTime read =
                QDateTime::fromString(date.captured(1), QStringLiteral("ddd, d MMM yyyy HH:mm:ss"));
            QVERIFY2(read.isValid(), qPrintable(fields[4]));
            QCOMPARE(read, file.lastModified());
        }
        QCOMPARE(listedPaths, expectedPaths);
    }

    // A file rewritten in place is hashed again: the services keep hashes only while a file's size
    // and time stay.
    void servedListHashesFollowTheFiles()
    {
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        writeFile(root / "Data/x.bin", "first", kWinter);
        m_sim->addTree("h", root);
        const auto hashOfX = [this]() -> QString {
            const auto list = m_client->Get("/lists/h.txt");
            if (!list || list->status != 200) {
                return QStringLiteral("no list");
            }
            const QStringList lines = QString::fromStdString(list->body).split("\r\n", Qt::SkipEmptyParts);
            return lines.size() == 4 ? lines[3].section('\t', 5) : QStringLiteral("not one entry");
        };
        const auto sha256 = [](const QByteArray& data) {
            return "sha256:" + QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
        };
        QCOMPARE(hashOfX(), sha256("first"));
        writeFile(root / "Data/x.bin", "other", kWinter + 1);
        QCOMPARE(hashOfX(), sha256("other"));
        writeFile(root / "Data/x.bin", "longer now", kWinter + 1);
        QCOMPARE(hashOfX(), sha256("longer now"));

        m_sim->faults().setListsWithoutHashes(true);
        QCOMPARE(hashOfX(), QString());
    }

    void listSignature_data()
    {
        QTest::addColumn<velk::sim::ListSignature>("kind");
        QTest::addColumn<bool>("withoutHashes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("signer");      // the TEST key whose signature is served, if any
        QTest::addColumn<QString>("statementBy"); // the TEST key that signed the statement beside it
        using velk::sim::ListSignature;
        QTest::newRow("good") << ListSignature::good << false << 200 << "local" << QString();
        QTest::newRow("good, list without hashes")
            << ListSignature::good << true << 200 << "local" << QString();
        QTest::newRow("none") << ListSignature::missing << false << 404 << QString() << QString();
        QTest::newRow("bad") << ListSignature::bad << false << 200 << QString() << QString();
        QTest::newRow("other studio") << ListSignature::otherStudio << false << 200 << "other" << QString();
        QTest::newRow("rotated") << ListSignature::rotated << false << 200 << "rotated"
                                 << "local";
        QTest::newRow("rotated, statement by another studio")
            << ListSignature::rotatedByOtherStudio << false << 200 << "rotated"
            << "other";
    }
    void listSignature()
    {
        QFETCH(velk::sim::ListSignature, kind);
        QFETCH(bool, withoutHashes);
        QFETCH(int, status);
        QFETCH(QString, signer);
        QFETCH(QString, statementBy);
        const QMap<QString, const char*> keys{{"local", velk::sim::kLocalTestPublicKeyPem},
                                              {"other", velk::sim::kOtherStudioTestPublicKeyPem},
                                              {"rotated", velk::sim::kRotatedTestPublicKeyPem}};
        m_sim->faults().setListSignature(kind);
        m_sim->faults().setListsWithoutHashes(withoutHashes);
        const auto list = m_client->Get("/lists/t.txt");
        const auto signature = m_client->Get("/lists/t.txt.sig");
        const auto statements = m_client->Get("/lists/t.txt.keys");
        QVERIFY(list && signature && statements);
        QCOMPARE(list->status, 200);
        QCOMPARE(signature->status, status);
        QCOMPARE(list->body.find("\tsha256:") == std::string::npos, withoutHashes);
        QCOMPARE(m_client->Get("/lists/nothing.txt.sig")->status, 404);
        QCOMPARE(m_client->Get("/lists/nothing.txt.keys")->status, 404);
        QCOMPARE(statements->status, statementBy.isEmpty() ? 404 : 200);
        if (status != 200) {
            return;
        }
        QCOMPARE(signature->body.size(), std::size_t(64));
        for (auto key = keys.begin(); key != keys.end(); ++key) {
            const auto publicKey = velk::crypto::ed25519PublicKey(key.value());
            QVERIFY(publicKey);
            QCOMPARE(velk::crypto::verifyEd25519(*publicKey, list->body, signature->body),
                     key.key() == signer);
        }
        if (statementBy.isEmpty()) {
            return;
        }
        // Read as the launcher reads it: one statement naming the next key, by the signer given.
        const std::vector<velk::KeyStatement> read = velk::KeyStatement::readAll(bytes(statements->body));
        QCOMPARE(read.size(), std::size_t(1));
        QCOMPARE(read[0].sequence, qint64(1));
        QCOMPARE(read[0].key, *velk::crypto::ed25519PublicKey(velk::sim::kRotatedTestPublicKeyPem));
        for (auto key = keys.begin(); key != keys.end(); ++key) {
            QCOMPARE(velk::crypto::verifyEd25519(*velk::crypto::ed25519PublicKey(key.value()),
                                                 velk::KeyStatement::message(1, read[0].keyText),
                                                 read[0].signature),
                     key.key() == statementBy);
        }
    }

    // Every list carries the release line of the services' start unless a switch says otherwise,
    // for its tree alone or for all lists; the signature covers the line served.
    void listRelease_data()
    {
        QTest::addColumn<QString>("switched"); // "", "this tree", "another tree", "without"
        QTest::addColumn<bool>("own");         // the line of the switch rather than the start's
        QTest::addColumn<bool>("carried");
        QTest::newRow("the services' own") << "" << false << true;
        QTest::newRow("switched for this tree") << "this tree" << true << true;
        QTest::newRow("switched for another tree") << "another tree" << false << true;
        QTest::newRow("lists without a release line") << "without" << false << false;
    }
    void listRelease()
    {
        QFETCH(QString, switched);
        QFETCH(bool, own);
        QFETCH(bool, carried);
        const std::time_t before = std::time(nullptr);
        velk::sim::Services services;
        services.start();
        services.addTree("t", m_tree);
        const velk::sim::ListRelease older{.sequence = 42, .expires = 1700000000};
        if (switched == QLatin1String("this tree")) {
            services.faults().setListRelease("t", older);
        } else if (switched == QLatin1String("another tree")) {
            services.faults().setListRelease("u", older);
        } else if (switched == QLatin1String("without")) {
            services.faults().setListsWithoutRelease(true);
        }
        auto client = clientOf(services.port());
        const auto list = client->Get("/lists/t.txt");
        const auto signature = client->Get("/lists/t.txt.sig");
        QCOMPARE(statusOf(list), 200);
        QCOMPARE(statusOf(signature), 200);

        const std::optional<velk::sim::ListRelease> release = releaseOf(list->body);
        QCOMPARE(release.has_value(), carried);
        QCOMPARE(services.listRelease("t").has_value(), carried);
        if (own) {
            QCOMPARE(release->sequence, older.sequence);
            QCOMPARE(release->expires, older.expires);
        } else if (carried) {
            QVERIFY(release->sequence >= before && release->sequence <= std::time(nullptr));
            QCOMPARE(static_cast<long long>(release->expires), release->sequence + 30 * 24 * 60 * 60);
        } else {
            QVERIFY(text(list->body).split("\r\n").value(1).startsWith(QStringLiteral("Files: ")));
        }
        if (release) {
            QCOMPARE(release->sequence, services.listRelease("t")->sequence);
            QCOMPARE(release->expires, services.listRelease("t")->expires);
        }
        QVERIFY(velk::crypto::verifyEd25519(
            *velk::crypto::ed25519PublicKey(velk::sim::kLocalTestPublicKeyPem), list->body, signature->body));
        services.faults().clear();
        QCOMPARE(releaseOf(client->Get("/lists/t.txt")->body).has_value(), true);
    }

    // The local profile trusts exactly the key the local services sign with.
    void localProfileTrustsTheServicesKey()
    {
        if (QByteArrayView(velk::build::kUpdatePublicKey).isEmpty()) {
            QSKIP("built without an update key");
        }
        const auto built = velk::crypto::ed25519PublicKey(velk::build::kUpdatePublicKey);
        QVERIFY(built);
        QCOMPARE(built, velk::crypto::ed25519PublicKey(velk::sim::kLocalTestPublicKeyPem));
    }

    void servedPatchListLeadsToTheFiles()
    {
        const auto list = m_client->Get("/lists/t.txt");
        QVERIFY(list);
        QCOMPARE(list->status, 200);
        QCOMPARE(list->body, velk::sim::makePatchList(m_tree, m_sim->treeUrl("t"), {},
                                                      {.release = m_sim->listRelease("t")}));
        // The newest file of the tree was written in summer.
        const std::string newest = "Fri, 14 Jul 2023 10:20:30 GMT";
        QCOMPARE(text(list->get_header_value("Last-Modified")), text(newest));

        const auto unchanged = m_client->Get("/lists/t.txt", {{"If-Modified-Since", newest}});
        QVERIFY(unchanged);
        QCOMPARE(unchanged->status, 304);

        const QStringList lines =
            QString::fromStdString(list->body).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        const QString base = lines[0].split(": ").value(1);
        QVERIFY(base.startsWith(QString::fromStdString(m_sim->baseUrl())));
        const QString basePath = base.mid(static_cast<qsizetype>(m_sim->baseUrl().size()));
        QVERIFY(lines.size() > 3);
        for (const QString& line : lines.mid(3)) {
            const QStringList fields = line.split('\t');
            const QString relative =
                (fields[1] == QStringLiteral("/") ? QString() : fields[1]) + '/' + fields[2];
            const auto file = m_client->Get(QString(basePath + relative).replace(' ', "%20").toStdString());
            QVERIFY2(file, qPrintable(relative));
            QCOMPARE(file->status, 200);
            QCOMPARE(QString::number(file->body.size()), fields[3]);
        }
    }

    void ingestKeepsEnvelopes_data()
    {
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<QByteArray>("envelope");
        QTest::addColumn<QString>("eventId");

        const QByteArray withHeaderId =
            "{\"event_id\":\"9ec79c33ec9942ab8353589fcb2e04dc\",\"sent_at\":\"2023-10-03T08:12:45Z\"}\n"
            "{\"type\":\"event\"}\n"
            "{\"event_id\":\"9ec79c33ec9942ab8353589fcb2e04dc\",\"message\":\"(live/1024) x\"}\n";
        QTest::newRow("plain") << false << withHeaderId << "9ec79c33ec9942ab8353589fcb2e04dc";
        QTest::newRow("gzip-compressed") << true << withHeaderId << "9ec79c33ec9942ab8353589fcb2e04dc";
        QTest::newRow("id only in the event")
            << false
            << QByteArray("{}\n{\"type\":\"event\"}\n"
                          "{\"event_id\": \"0123456789abcdef0123456789abcdef\"}\n")
            << "0123456789abcdef0123456789abcdef";
    }

    void ingestKeepsEnvelopes()
    {
        QFETCH(bool, compressed);
        QFETCH(QByteArray, envelope);
        QFETCH(QString, eventId);
        const std::string auth = "Sentry sentry_version=7, sentry_client=velk/1.0, sentry_key=public";
        m_client->set_compress(compressed);

        const httplib::Headers headers{{"X-Sentry-Auth", auth}};
        const auto result =
            m_client->Post(kEnvelopePath, headers, envelope.toStdString(), "application/x-sentry-envelope");
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        QCOMPARE(text(result->get_header_value("Content-Type")), QStringLiteral("application/json"));
        QCOMPARE(jsonOf(result->body).value("id").toString(), eventId);

        QVERIFY(m_sim->waitForEnvelopes(1, std::chrono::milliseconds(0)));
        const auto envelopes = m_sim->envelopes();
        QCOMPARE(envelopes.size(), std::size_t{1});
        QCOMPARE(text(envelopes[0].project), QStringLiteral("42"));
        QCOMPARE(text(envelopes[0].auth), text(auth));
        QCOMPARE(text(envelopes[0].contentEncoding), compressed ? QStringLiteral("gzip") : QString());
        QCOMPARE(bytes(envelopes[0].body), envelope);
        QCOMPARE(envelopes[0].status, 200);
    }

    void ingestStatusSwitchStillKeepsTheEnvelope()
    {
        m_sim->faults().setIngestStatus(503);
        const auto refused = m_client->Post(kEnvelopePath, "{}\n", "application/x-sentry-envelope");
        QVERIFY(refused);
        QCOMPARE(refused->status, 503);
        QCOMPARE(m_sim->envelopes().size(), std::size_t{1});
        QCOMPARE(m_sim->envelopes()[0].status, 503);

        m_sim->faults().setIngestStatus(std::nullopt);
        QVERIFY(!m_sim->waitForEnvelopes(2, std::chrono::milliseconds(50)));
        auto later = std::async(std::launch::async, [port = m_sim->port()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return statusOf(clientOf(port)->Post(kEnvelopePath, "{}\n", "application/x-sentry-envelope"));
        });
        QVERIFY(m_sim->waitForEnvelopes(2, std::chrono::seconds(10)));
        QCOMPARE(later.get(), 200);
        QCOMPARE(m_sim->envelopes()[1].status, 200);
    }

    void statusSwitch_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("switched");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("statusWhenOff");

        const QString patchInfo = QStringLiteral("/env/live") + kPatchInfoPath;
        QTest::newRow("patch info") << "GET" << patchInfo << patchInfo << 500 << 200;
        QTest::newRow("file") << "GET"
                              << "/files/t/a.txt"
                              << "/files/t/a.txt" << 503 << 200;
        QTest::newRow("query is not part of the path") << "GET"
                                                       << "/files/t/a.txt?v=2"
                                                       << "/files/t/a.txt" << 503 << 200;
        QTest::newRow("ingest") << "POST" << kEnvelopePath << kEnvelopePath << 429 << 200;
        QTest::newRow("path nothing serves") << "GET"
                                             << "/nowhere"
                                             << "/nowhere" << 418 << 404;
        QTest::newRow("other paths untouched") << "GET"
                                               << "/files/t/with%20space.txt"
                                               << "/files/t/a.txt" << 200 << 200;
    }

    void statusSwitch()
    {
        QFETCH(QString, method);
        QFETCH(QString, request);
        QFETCH(QString, switched);
        QFETCH(int, status);
        QFETCH(int, statusWhenOff);
        m_sim->setPatchInfo("live", PatchInfo{PatchEntry{"http://127.0.0.1:1/l.txt", "1.0.0"}, std::nullopt});
        const auto send = [&] {
            const auto result =
                method == QStringLiteral("POST")
                    ? m_client->Post(request.toStdString(), "{}\n", "application/x-sentry-envelope")
                    : m_client->Get(request.toStdString());
            return result ? result->status : -1;
        };

        m_sim->faults().setStatus(switched.toStdString(), status);
        QCOMPARE(send(), status);
        m_sim->faults().setStatus(switched.toStdString(), std::nullopt);
        QCOMPARE(send(), statusWhenOff);
    }

    void answerDelay()
    {
        const std::string patchInfo = std::string("/env/live") + kPatchInfoPath;
        m_sim->setPatchInfo("live", PatchInfo{PatchEntry{"http://127.0.0.1:1/l.txt", "1.0.0"}, std::nullopt});
        const auto plain = m_client->Get(patchInfo);
        QVERIFY(plain);
        const auto timed = [this](const std::string& path) {
            const auto started = std::chrono::steady_clock::now();
            auto result = m_client->Get(path);
            return std::make_pair(std::move(result), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         std::chrono::steady_clock::now() - started));
        };

        m_sim->faults().setAnswerDelay(patchInfo, std::chrono::milliseconds(400));
        const auto [late, waited] = timed(patchInfo);
        QVERIFY(late);
        QCOMPARE(late->body, plain->body);
        QVERIFY2(waited.count() >= 400, qPrintable(QString::number(waited.count())));
        // Only that path waits, and a status switch on it answers late too.
        const auto [other, otherWaited] = timed("/files/t/a.txt");
        QVERIFY(other);
        QVERIFY2(otherWaited.count() < 400, qPrintable(QString::number(otherWaited.count())));
        m_sim->faults().setStatus(patchInfo, 500);
        const auto [failed, failedWaited] = timed(patchInfo);
        QCOMPARE(failed ? failed->status : -1, 500);
        QVERIFY(failedWaited.count() >= 400);

        m_sim->faults().clear();
        const auto [again, againWaited] = timed(patchInfo);
        QVERIFY(again);
        QVERIFY(againWaited.count() < 400);
    }

    void dropAfterBytes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("drop");

        QTest::newRow("file after 1000 bytes") << "/files/t/Data/Maps/b.pak" << 1000;
        QTest::newRow("file after a whole chunk and a bit") << "/files/t/Data/Maps/b.pak" << 16 * 1024 + 5;
        QTest::newRow("file before its first byte") << "/files/t/Data/Maps/b.pak" << 0;
        QTest::newRow("patch info after 10 bytes") << QStringLiteral("/env/live") + kPatchInfoPath << 10;
    }

    void dropAfterBytes()
    {
        QFETCH(QString, path);
        QFETCH(int, drop);
        m_sim->setPatchInfo("live", PatchInfo{PatchEntry{"http://127.0.0.1:1/l.txt", "1.0.0"}, std::nullopt});
        const auto whole = m_client->Get(path.toStdString());
        QVERIFY(whole);
        QVERIFY(whole->body.size() > static_cast<std::size_t>(drop));

        m_sim->faults().setDropAfter(path.toStdString(), drop);
        std::string received;
        const auto cut = m_client->Get(path.toStdString(), [&](const char* data, std::size_t size) {
            received.append(data, size);
            return true;
        });
        QVERIFY(!cut);
        QCOMPARE(cut.error(), httplib::Error::Read);
        QCOMPARE(bytes(received), bytes(whole->body.substr(0, static_cast<std::size_t>(drop))));

        const auto other = m_client->Get("/files/t/a.txt");
        QVERIFY(other);
        QCOMPARE(other->body, std::string("hello\n"));
    }

    void rangeForms_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentRange"); // "" for none
        QTest::addColumn<int>("offset");           // of the body sent, in the file
        QTest::addColumn<int>("length");

        // b.pak is 100000 bytes, a.txt 6, empty.bin 0.
        const QString big = QStringLiteral("Data/Maps/b.pak");
        QTest::newRow("from a position to the end")
            << big << "bytes=1000-" << 206 << "bytes 1000-99999/100000" << 1000 << 99000;
        QTest::newRow("from the first byte")
            << big << "bytes=0-" << 206 << "bytes 0-99999/100000" << 0 << 100000;
        QTest::newRow("closed range")
            << big << "bytes=16380-16399" << 206 << "bytes 16380-16399/100000" << 16380 << 20;
        QTest::newRow("last byte alone")
            << big << "bytes=99999-99999" << 206 << "bytes 99999-99999/100000" << 99999 << 1;
        QTest::newRow("last position past the end is cut to it")
            << big << "bytes=99000-500000" << 206 << "bytes 99000-99999/100000" << 99000 << 1000;
        QTest::newRow("last bytes") << big << "bytes=-500" << 206 << "bytes 99500-99999/100000" << 99500
                                    << 500;
        QTest::newRow("last bytes, more than the file")
            << big << "bytes=-200000" << 206 << "bytes 0-99999/100000" << 0 << 100000;
        QTest::newRow("small file from a position") << "a.txt"
                                                    << "bytes=2-" << 206 << "bytes 2-5/6" << 2 << 4;
        QTest::newRow("several ranges get the whole file")
            << big << "bytes=0-9,20-29" << 200 << "" << 0 << 100000;
        QTest::newRow("first position at the end")
            << big << "bytes=100000-" << 416 << "bytes */100000" << 0 << 0;
        QTest::newRow("first position far past the end")
            << big << "bytes=5000000-6000000" << 416 << "bytes */100000" << 0 << 0;
        QTest::newRow("no last bytes") << big << "bytes=-0" << 416 << "bytes */100000" << 0 << 0;
        QTest::newRow("empty file") << "Data/empty.bin"
                                    << "bytes=0-" << 416 << "bytes */0" << 0 << 0;
    }

    void rangeForms()
    {
        QFETCH(QString, file);
        QFETCH(QString, range);
        QFETCH(int, status);
        QFETCH(QString, contentRange);
        QFETCH(int, offset);
        QFETCH(int, length);
        QFile expected(QString::fromStdString((m_tree / file.toStdString()).string()));
        QVERIFY(expected.open(QIODevice::ReadOnly));
        const QByteArray content = expected.readAll();
        const std::string path = "/files/t/" + file.toStdString();

        const auto result = m_client->Get(path, {{"Range", range.toStdString()}});
        QVERIFY(result);
        QCOMPARE(result->status, status);
        QCOMPARE(text(result->get_header_value("Content-Range")), contentRange);
        QCOMPARE(text(result->get_header_value("Accept-Ranges")), QStringLiteral("bytes"));
        QVERIFY(result->has_header("ETag"));
        if (status != 416) {
            QCOMPARE(text(result->get_header_value("Content-Length")), QString::number(length));
            QCOMPARE(bytes(result->body), content.mid(offset, length));
        }

        const auto sent = m_sim->requestsTo(path);
        QCOMPARE(sent.size(), std::size_t{1});
        QCOMPARE(text(sent[0].header("range").value_or("absent")), range);
        QCOMPARE(sent[0].status, status);
        QCOMPARE(sent[0].bodyBytes, std::uint64_t{result->body.size()});
    }

    void ifRange_data()
    {
        QTest::addColumn<QString>("validator"); // "<tag>" stands for the file's current tag
        QTest::addColumn<bool>("withoutLastModified");
        QTest::addColumn<int>("status");

        // b.pak was last written on Fri, 14 Jul 2023 10:20:30 GMT.
        QTest::newRow("current tag") << "<tag>" << false << 206;
        QTest::newRow("another tag") << "\"0-0\"" << false << 200;
        QTest::newRow("current tag as a weak one") << "W/<tag>" << false << 200;
        QTest::newRow("current date") << "Fri, 14 Jul 2023 10:20:30 GMT" << false << 206;
        QTest::newRow("current date in the RFC 850 form") << "Friday, 14-Jul-23 10:20:30 GMT" << false << 206;
        QTest::newRow("a second earlier") << "Fri, 14 Jul 2023 10:20:29 GMT" << false << 200;
        QTest::newRow("a second later") << "Fri, 14 Jul 2023 10:20:31 GMT" << false << 200;
        QTest::newRow("no validator at all") << "soon" << false << 200;
        QTest::newRow("date of a file sent without one") << "Fri, 14 Jul 2023 10:20:30 GMT" << true << 200;
        QTest::newRow("tag of a file sent without a date") << "<tag>" << true << 206;
    }

    void ifRange()
    {
        QFETCH(QString, validator);
        QFETCH(bool, withoutLastModified);
        QFETCH(int, status);
        const std::string path = "/files/t/Data/Maps/b.pak";
        m_sim->faults().setWithoutLastModified(path, withoutLastModified);
        const auto whole = m_client->Get(path);
        QVERIFY(whole);
        const QString tag = text(whole->get_header_value("ETag"));
        QVERIFY(tag.startsWith('"') && tag.endsWith('"') && tag.size() > 2);

        const auto result = m_client->Get(
            path, {{"Range", "bytes=40000-"}, {"If-Range", validator.replace("<tag>", tag).toStdString()}});
        QVERIFY(result);
        QCOMPARE(result->status, status);
        QCOMPARE(bytes(result->body), bytes(whole->body).mid(status == 206 ? 40000 : 0));
        QCOMPARE(text(m_sim->requestsTo(path).back().header("if-range").value_or("absent")), validator);
    }

    void entityTagFollowsTheFile()
    {
        const fs::path folder = fs::path(m_dir.path().toStdString()) / "changing";
        const fs::path file = folder / "c.bin";
        writeFile(file, "first copy\n", kSummer);
        m_sim->addTree("c", folder);
        const auto tagOf = [this] {
            const auto result = m_client->Get("/files/c/c.bin");
            return result ? text(result->get_header_value("ETag")) : QString();
        };
        const QString first = tagOf();
        QVERIFY(!first.isEmpty());
        QCOMPARE(tagOf(), first);

        // Same size, same second: only the nanoseconds tell the copies apart, and a range of the
        // first copy must not be cut from the second.
        writeFile(file, "other copy\n", kSummer);
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::milliseconds(250));
        const QString second = tagOf();
        QVERIFY(!second.isEmpty());
        QVERIFY(second != first);
        const auto stale =
            m_client->Get("/files/c/c.bin", {{"Range", "bytes=6-"}, {"If-Range", first.toStdString()}});
        QVERIFY(stale);
        QCOMPARE(stale->status, 200);
        QCOMPARE(stale->body, std::string("other copy\n"));
        const auto fresh =
            m_client->Get("/files/c/c.bin", {{"Range", "bytes=6-"}, {"If-Range", second.toStdString()}});
        QVERIFY(fresh);
        QCOMPARE(fresh->status, 206);
        QCOMPARE(fresh->body, std::string("copy\n"));
        // The unchanged answer names the same copy.
        const auto unchanged =
            m_client->Get("/files/c/c.bin", {{"If-Modified-Since", "Fri, 14 Jul 2023 10:20:30 GMT"}});
        QCOMPARE(statusOf(unchanged), 304);
        QCOMPARE(text(unchanged->get_header_value("ETag")), second);
    }

    void ignoreRangeSwitch()
    {
        const std::string path = "/files/t/Data/Maps/b.pak";
        const auto whole = m_client->Get(path);
        QVERIFY(whole);
        m_sim->faults().setIgnoreRange(path, true);
        const auto ignored = m_client->Get(path, {{"Range", "bytes=1000-"}});
        QVERIFY(ignored);
        QCOMPARE(ignored->status, 200);
        QVERIFY(!ignored->has_header("Content-Range"));
        QVERIFY(!ignored->has_header("Accept-Ranges"));
        QCOMPARE(ignored->body, whole->body);
        QCOMPARE(m_sim->requestsTo(path).back().bodyBytes, std::uint64_t{kBigSize});
        // Other files still answer ranges.
        QCOMPARE(statusOf(m_client->Get("/files/t/a.txt", {{"Range", "bytes=1-"}})), 206);

        m_sim->faults().setIgnoreRange(path, false);
        QCOMPARE(statusOf(m_client->Get(path, {{"Range", "bytes=1000-"}})), 206);
    }

    void rangeTheHttpLayerRefusesIsRecorded()
    {
        // A last position before the first never reaches the services' handler.
        const std::string path = "/files/t/Data/Maps/b.pak";
        QCOMPARE(statusOf(m_client->Get(path, {{"Range", "bytes=500-100"}})), 416);
        QTRY_COMPARE(m_sim->requestsTo(path).size(), std::size_t{1});
        const auto sent = m_sim->requestsTo(path);
        QCOMPARE(sent[0].status, 416);
        QCOMPARE(text(sent[0].header("range").value_or("absent")), QStringLiteral("bytes=500-100"));
        // The next request on the same thread is recorded once, by its handler.
        QCOMPARE(statusOf(m_client->Get(path, {{"Range", "bytes=0-9"}})), 206);
        QCOMPARE(m_sim->requestsTo(path).size(), std::size_t{2});
    }

    void statusForTheNextRequests_data()
    {
        QTest::addColumn<int>("times");
        QTest::addColumn<QList<int>>("statuses");

        QTest::newRow("once") << 1 << QList<int>{503, 200, 200};
        QTest::newRow("three times") << 3 << QList<int>{503, 503, 503, 200};
        QTest::newRow("zero times is off") << 0 << QList<int>{200, 200};
    }

    void statusForTheNextRequests()
    {
        QFETCH(int, times);
        QFETCH(QList<int>, statuses);
        const std::string path = "/files/t/a.txt";
        m_sim->faults().setStatus(path, 503, static_cast<unsigned>(times));
        // Requests of other paths do not use up the count.
        QCOMPARE(statusOf(m_client->Get("/files/t/with%20space.txt")), 200);

        QList<int> answered;
        for (qsizetype i = 0; i < statuses.size(); ++i) {
            answered.append(statusOf(m_client->Get(path)));
        }
        QCOMPARE(answered, statuses);
        QList<int> recorded;
        for (const auto& request : m_sim->requestsTo(path)) {
            recorded.append(request.status);
        }
        QCOMPARE(recorded, statuses);
        QVERIFY(!m_sim->faults().status(path));
    }

    void dropForTheNextAnswersThenTheRest()
    {
        const std::string path = "/files/t/Data/Maps/b.pak";
        const auto whole = m_client->Get(path);
        QVERIFY(whole);
        m_sim->clearRequests();
        m_sim->faults().setDropAfter(path, 30000, 1);

        std::string received;
        const auto cut = m_client->Get(path, [&](const char* data, std::size_t size) {
            received.append(data, size);
            return true;
        });
        QVERIFY(!cut);
        QCOMPARE(received.size(), std::size_t{30000});
        // The retry asks only for the rest and gets it whole.
        const auto rest = m_client->Get(path, {{"Range", "bytes=30000-"}});
        QVERIFY(rest);
        QCOMPARE(rest->status, 206);
        QCOMPARE(bytes(received + rest->body), bytes(whole->body));

        const auto sent = m_sim->requestsTo(path);
        QCOMPARE(sent.size(), std::size_t{2});
        QVERIFY(!sent[0].header("range"));
        QCOMPARE(sent[0].status, 200);
        QCOMPARE(sent[0].bodyBytes, std::uint64_t{30000});
        QCOMPARE(text(sent[1].header("range").value_or("absent")), QStringLiteral("bytes=30000-"));
        QCOMPARE(sent[1].status, 206);
        QCOMPARE(sent[1].bodyBytes, std::uint64_t{kBigSize - 30000});

        // A drop counts the bytes of the part it cuts.
        m_sim->faults().setDropAfter(path, 100, 1);
        std::string part;
        QVERIFY(!m_client->Get(path, {{"Range", "bytes=50000-"}}, [&](const char* data, std::size_t size) {
            part.append(data, size);
            return true;
        }));
        QCOMPARE(bytes(part), bytes(whole->body.substr(50000, 100)));
    }

    void downloadRoundTrip()
    {
        m_sim->setPatchInfo("live", PatchInfo{PatchEntry{"http://127.0.0.1:1/l.txt", "1.0.0"}, std::nullopt});
        const auto took = [this](const std::string& path) {
            const auto started = std::chrono::steady_clock::now();
            const int status = statusOf(m_client->Get(path));
            const auto elapsed = std::chrono::steady_clock::now() - started;
            return std::make_pair(status,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        };
        m_sim->faults().setDownloadRoundTrip(std::chrono::milliseconds(300));
        for (const std::string path : {"/files/t/a.txt", "/lists/t.txt", "/files/t/missing.bin"}) {
            const auto [status, ms] = took(path);
            QVERIFY2(status > 0 && ms >= 300, qPrintable(text(path) + " " + QString::number(ms)));
        }
        const auto [status, ms] = took(std::string("/env/live") + kPatchInfoPath);
        QCOMPARE(status, 200);
        QVERIFY2(ms < 300, qPrintable(QString::number(ms)));

        m_sim->faults().setDownloadRoundTrip(std::nullopt);
        QVERIFY(took("/files/t/a.txt").second < 300);
    }

    void gzipWithoutLength_data()
    {
        QTest::addColumn<QString>("path");

        QTest::newRow("file of many chunks") << "/files/t/Data/Maps/b.pak";
        QTest::newRow("patch info") << QStringLiteral("/env/live") + kPatchInfoPath;
        QTest::newRow("patch list") << "/lists/t.txt";
    }

    void gzipWithoutLength()
    {
        QFETCH(QString, path);
        m_sim->setPatchInfo("live", PatchInfo{PatchEntry{"http://127.0.0.1:1/l.txt", "1.0.0"}, std::nullopt});
        const auto plain = m_client->Get(path.toStdString());
        QVERIFY(plain);

        m_sim->faults().setGzipWithoutLength(path.toStdString(), true);
        // A client that offers gzip must not get the body compressed twice.
        const auto compressed = m_client->Get(path.toStdString(), {{"Accept-Encoding", "gzip, deflate"}});
        QVERIFY(compressed);
        QCOMPARE(compressed->status, 200);
        QCOMPARE(text(compressed->get_header_value("Content-Encoding")), QStringLiteral("gzip"));
        QCOMPARE(compressed->get_header_value_count("Content-Encoding"), std::size_t{1});
        QCOMPARE(text(compressed->get_header_value("Transfer-Encoding")), QStringLiteral("chunked"));
        QVERIFY(!compressed->has_header("Content-Length"));
        QCOMPARE(gunzip(compressed->body), bytes(plain->body));
    }

    void oversizeBody_data()
    {
        QTest::addColumn<QString>("range");  // "" for none
        QTest::addColumn<qint64>("claimed"); // -1: no length, without end
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentRange"); // "" for none

        const qint64 big = kBigSize;
        QTest::newRow("without end") << "" << qint64(-1) << 200 << "";
        QTest::newRow("claimed length") << "" << 3 * big << 200 << "";
        QTest::newRow("range without end")
            << "bytes=1000-" << qint64(-1) << 206 << QStringLiteral("bytes 1000-%1/%2").arg(big - 1).arg(big);
        QTest::newRow("range of a claimed total")
            << "bytes=1000-" << 3 * big << 206
            << QStringLiteral("bytes 1000-%1/%2").arg(3 * big - 1).arg(3 * big);
    }

    void oversizeBody()
    {
        QFETCH(QString, range);
        QFETCH(qint64, claimed);
        QFETCH(int, status);
        QFETCH(QString, contentRange);
        const std::string path = "/files/t/Data/Maps/b.pak";
        const std::string file = m_client->Get(path)->body;
        m_sim->faults().setOversizeBody(
            path, OversizeBody{claimed < 0 ? std::nullopt : std::optional<std::uint64_t>(claimed)});
        httplib::Headers headers;
        if (!range.isEmpty()) {
            headers.emplace("Range", range.toStdString());
        }
        const std::size_t offset = range.isEmpty() ? 0 : 1000;
        // An endless body is read to four times the file, then the client hangs up.
        const std::size_t enough = 4 * kBigSize;
        httplib::Response head;
        std::string received;
        const auto result = m_client->Get(
            path, headers,
            [&](const httplib::Response& response) {
                head = response;
                return true;
            },
            [&](const char* data, std::size_t size) {
                received.append(data, size);
                return received.size() < enough;
            });
        QCOMPARE(head.status, status);
        QCOMPARE(text(head.get_header_value("Content-Range")), contentRange);
        if (claimed < 0) {
            QVERIFY(!result);
            QVERIFY(!head.has_header("Content-Length"));
            QCOMPARE(text(head.get_header_value("Transfer-Encoding")), QStringLiteral("chunked"));
            QVERIFY(received.size() >= enough);
        } else {
            QVERIFY(result);
            QCOMPARE(head.get_header_value("Content-Length"), std::to_string(claimed - qint64(offset)));
            QCOMPARE(received.size(), std::size_t(claimed) - offset);
        }
        QCOMPARE(bytes(received.substr(0, kBigSize - offset)), bytes(file.substr(offset)));
        QVERIFY(received.substr(kBigSize - offset).starts_with("filler past the end of the body\n"));

        // Switched off, the file is itself again.
        m_sim->faults().setOversizeBody(path, std::nullopt);
        QCOMPARE(bytes(m_client->Get(path)->body), bytes(file));
    }

    void slowBodies_data()
    {
        QTest::addColumn<int>("bytesPerSecond");
        QTest::addColumn<int>("delayPerChunkMs");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("atLeastMs");

        // b.pak is 100000 bytes: seven chunks of at most 16 KiB.
        QTest::newRow("rate") << 200000 << 0 << "/files/t/Data/Maps/b.pak" << 400;
        QTest::newRow("delay per chunk") << 0 << 80 << "/files/t/Data/Maps/b.pak" << 7 * 80 - 40;
        QTest::newRow("patch list") << 100 << 0 << "/lists/t.txt" << 1000;
    }

    void slowBodies()
    {
        QFETCH(int, bytesPerSecond);
        QFETCH(int, delayPerChunkMs);
        QFETCH(QString, path);
        QFETCH(int, atLeastMs);
        const auto plain = m_client->Get(path.toStdString());
        QVERIFY(plain);

        m_sim->faults().setSlowBodies(
            SlowBodies{static_cast<std::size_t>(bytesPerSecond), std::chrono::milliseconds(delayPerChunkMs)});
        const auto started = std::chrono::steady_clock::now();
        const auto slow = m_client->Get(path.toStdString());
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        QVERIFY(slow);
        QCOMPARE(bytes(slow->body), bytes(plain->body));
        QVERIFY2(elapsed.count() >= atLeastMs, qPrintable(QString::number(elapsed.count())));
    }

    void stopEndsASlowTransferAndFreesThePort()
    {
        m_sim->faults().setSlowBodies(SlowBodies{1000});
        const int port = m_sim->port();
        auto transfer = std::async(std::launch::async,
                                   [port] { return clientOf(port)->Get("/files/t/Data/Maps/b.pak"); });
        QTRY_VERIFY(!m_sim->requestsTo("/files/t/Data/Maps/b.pak").empty());

        const auto started = std::chrono::steady_clock::now();
        m_sim->stop();
        QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(5));
        QVERIFY(!transfer.get()); // a hundred seconds' worth of body was cut short

        Services again(velk::sim::Options{.port = port});
        again.start();
        QCOMPARE(again.port(), port);
        QCOMPARE(statusOf(clientOf(port)->Get("/nowhere")), 404);
    }

    void requestLogKeepsWhatWentOut()
    {
        const std::string path = std::string("/env/qa") + kPatchInfoPath;
        QVERIFY(m_sim->requestsTo(path).empty());

        m_client->Get(path + "?x=1", {{"If-Modified-Since", "Fri, 6 Jan 2023 00:59:59 "},
                                      {"Accept-Encoding", "*"},
                                      {"Zuredu-Diverizudor", "access-key"}});
        m_client->Post("/files/t/a.txt", "", "text/plain");

        const auto sent = m_sim->requestsTo(path);
        QCOMPARE(sent.size(), std::size_t{1});
        QCOMPARE(text(sent[0].method), QStringLiteral("GET"));
        QCOMPARE(text(sent[0].query), QStringLiteral("x=1"));
        QCOMPARE(text(sent[0].header("if-modified-since").value_or("absent")).trimmed(),
                 QStringLiteral("Fri, 6 Jan 2023 00:59:59"));
        QCOMPARE(text(sent[0].header("accept-encoding").value_or("absent")), QStringLiteral("*"));
        QCOMPARE(text(sent[0].header("ZUREDU-DIVERIZUDOR").value_or("absent")), QStringLiteral("access-key"));
        QVERIFY(!sent[0].header("remote_addr"));

        const auto all = m_sim->requests();
        QCOMPARE(all.size(), std::size_t{2});
        QCOMPARE(text(all[1].method), QStringLiteral("POST"));
        m_sim->clearRequests();
        QVERIFY(m_sim->requests().empty());
    }

    void loginAnswersPerPair_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("resCode");
        QTest::addColumn<int>("uid");
        QTest::addColumn<QString>("nickname");

        QTest::newRow("default account in live")
            << "live"
            << "player01" << kDefaultPassword << "S01" << 1024 << "Velkan";
        QTest::newRow("second default account in qa") << "qa"
                                                      << "tester02"
                                                      << "Qa#Tester9"
                                                      << "S01" << 2048 << "Tester";
        QTest::newRow("added account in dev") << "dev"
                                              << "added_user"
                                              << "Added#User1"
                                              << "S01" << 4096 << "Added";
        QTest::newRow("wrong password") << "live"
                                        << "player01"
                                        << "Velk!2346"
                                        << "F02" << 0 << "";
        QTest::newRow("password of another account") << "live"
                                                     << "player01"
                                                     << "Qa#Tester9"
                                                     << "F02" << 0 << "";
        QTest::newRow("unknown ID") << "live"
                                    << "nobody01" << kDefaultPassword << "F02" << 0 << "";
        QTest::newRow("ID in another case") << "live"
                                            << "Player01" << kDefaultPassword << "F02" << 0 << "";
        QTest::newRow("password with a blank after it") << "live"
                                                        << "player01"
                                                        << "Velk!2345 "
                                                        << "F02" << 0 << "";
    }

    void loginAnswersPerPair()
    {
        QFETCH(QString, environment);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, resCode);
        QFETCH(int, uid);
        QFETCH(QString, nickname);
        m_sim->addUser(User{"added_user", "Added#User1", 4096, "Added", "0xadded"});

        const auto result = postLogin(*m_client, environment, loginBody(username, password));
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        QCOMPARE(text(result->get_header_value("Content-Type")), QStringLiteral("application/json"));
        QCOMPARE(resCodeOf(result), resCode);
        if (resCode != QStringLiteral("S01")) {
            QVERIFY(!jsonOf(result->body).value("resMsg").toString().isEmpty());
            QVERIFY(!result->has_header("zuredu-diverizudor"));
            QVERIFY(m_sim->sessions().empty());
            return;
        }
        QCOMPARE(result->get_header_value_count("zuredu-diverizudor"), std::size_t{1});
        const std::string key = result->get_header_value("zuredu-diverizudor");
        QVERIFY(!key.empty());
        const auto sessions = m_sim->sessions();
        QCOMPARE(sessions.size(), std::size_t{1});
        QCOMPARE(text(sessions[0].accessKey), text(key));
        QCOMPARE(text(sessions[0].environment), environment);
        QCOMPARE(sessions[0].uid, std::int64_t{uid});

        const QJsonObject mypage = mypageOf(*m_client, environment, key);
        QCOMPARE(mypage.value("uid").toInteger(), qint64{uid});
        QCOMPARE(mypage.value("nickname").toString(), nickname);
        QVERIFY(mypage.value("baseWallet").isString());
    }

    void everyLoginHasItsOwnKey()
    {
        const std::string first = logIn(*m_client, "live", "player01", kDefaultPassword);
        const std::string second = logIn(*m_client, "live", "player01", kDefaultPassword);
        QVERIFY(!first.empty());
        QVERIFY(first != second);
        QCOMPARE(mypageOf(*m_client, "live", first).value("uid").toInteger(), qint64{1024});
        QCOMPARE(mypageOf(*m_client, "live", second).value("uid").toInteger(), qint64{1024});
    }

    void loginRequestForms_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        QTest::newRow("members in another order, with blanks")
            << QByteArray("{ \"password\" : \"Velk!2345\",\n \"username\":\"player01\", \"type\": 1 }")
            << 200;
        QTest::newRow("escapes in the password")
            << QByteArray("{\"type\":1,\"username\":\"player01\",\"password\":\"Velk\\u00212345\"}") << 200;
        QTest::newRow("members nobody reads")
            << QByteArray("{\"type\":1,\"username\":\"player01\",\"password\":\"Velk!2345\","
                          "\"device\":{\"os\":[\"linux\",null]}}")
            << 200;
        QTest::newRow("type 2") << QByteArray(
                                       "{\"type\":2,\"username\":\"player01\",\"password\":\"Velk!2345\"}")
                                << 400;
        QTest::newRow("type as text")
            << QByteArray("{\"type\":\"1\",\"username\":\"player01\",\"password\":\"Velk!2345\"}") << 400;
        QTest::newRow("no password") << QByteArray("{\"type\":1,\"username\":\"player01\"}") << 400;
        QTest::newRow("ID as a number")
            << QByteArray("{\"type\":1,\"username\":1024,\"password\":\"Velk!2345\"}") << 400;
        QTest::newRow("an array") << QByteArray("[1,\"player01\",\"Velk!2345\"]") << 400;
        QTest::newRow("broken JSON") << QByteArray("{\"type\":1,\"username\":\"player01\",\"password\":")
                                     << 400;
        QTest::newRow("bytes after the object")
            << QByteArray("{\"type\":1,\"username\":\"player01\",\"password\":\"Velk!2345\"}x") << 400;
        QTest::newRow("empty body") << QByteArray() << 400;
    }

    void loginRequestForms()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const auto result = postLogin(*m_client, "live", body.toStdString());
        QVERIFY(result);
        QCOMPARE(result->status, status);
        QCOMPARE(m_sim->sessions().size(), status == 200 ? std::size_t{1} : std::size_t{0});
        if (status == 200) {
            QCOMPARE(resCodeOf(result), QStringLiteral("S01"));
        }
    }

    void loginAnswerSwitch_data()
    {
        QTest::addColumn<QString>("resCode");
        QTest::addColumn<QString>("resMsg");

        QTest::newRow("refusal with the server's message") << "F05"
                                                           << "This account is locked.";
        QTest::newRow("refusal without a message") << "F02"
                                                   << "";
        QTest::newRow("success without an access key") << "S01"
                                                       << "OK";
    }

    void loginAnswerSwitch()
    {
        QFETCH(QString, resCode);
        QFETCH(QString, resMsg);
        m_sim->faults().setLoginAnswer(LoginAnswer{resCode.toStdString(), resMsg.toStdString()});

        const auto forced = postLogin(*m_client, "live", loginBody("player01", kDefaultPassword));
        QVERIFY(forced);
        QCOMPARE(forced->status, 200);
        QCOMPARE(resCodeOf(forced), resCode);
        QCOMPARE(jsonOf(forced->body).value("resMsg").toString(), resMsg);
        QVERIFY(!forced->has_header("zuredu-diverizudor"));
        QVERIFY(m_sim->sessions().empty());

        m_sim->faults().setLoginAnswer(std::nullopt);
        QVERIFY(!logIn(*m_client, "live", "player01", kDefaultPassword).empty());
    }

    void sessionEndpoints_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("resCode");

        // Keys: "live" and "qa" come from logins there, "ended" from a login in live whose session was
        // logged out, "unknown" was never issued, "none" sends no header at all.
        const QList<std::pair<QString, const char*>> paths{
            {"user info", kUserInfoPath}, {"game-start token", kWorldLinkPath}, {"logout", kLogoutPath}};
        for (const auto& [name, path] : paths) {
            const auto row = [&](const char* what) { return (name + ", " + what).toUtf8(); };
            QTest::newRow(row("open session").constData()) << path << "live"
                                                           << "live"
                                                           << "S01";
            QTest::newRow(row("session ended by logout").constData()) << path << "ended"
                                                                      << "live"
                                                                      << "E01";
            QTest::newRow(row("key never issued").constData()) << path << "unknown"
                                                               << "live"
                                                               << "E01";
            QTest::newRow(row("no key").constData()) << path << "none"
                                                     << "live"
                                                     << "E01";
            QTest::newRow(row("key of another environment").constData()) << path << "live"
                                                                         << "liveqa"
                                                                         << "E01";
            QTest::newRow(row("qa key on dev, which shares qa's API").constData()) << path << "qa"
                                                                                   << "dev"
                                                                                   << "S01";
        }
    }

    void sessionEndpoints()
    {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QFETCH(QString, environment);
        QFETCH(QString, resCode);
        std::map<QString, std::optional<std::string>> keys{
            {"live", logIn(*m_client, "live", "player01", kDefaultPassword)},
            {"qa", logIn(*m_client, "qa", "player01", kDefaultPassword)},
            {"ended", logIn(*m_client, "live", "player01", kDefaultPassword)},
            {"unknown", std::string("0123456789abcdef0123456789abcdef0123456789abcdef")},
            {"none", std::nullopt}};
        const auto ended = postWithKey(*m_client, "live", kLogoutPath, keys["ended"]);
        QCOMPARE(resCodeOf(ended), QStringLiteral("S01"));

        const auto result = postWithKey(*m_client, environment, path.toLatin1().constData(), keys[key]);
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        QCOMPARE(text(result->get_header_value("Content-Type")), QStringLiteral("application/json"));
        QCOMPARE(resCodeOf(result), resCode);
        const QJsonValue answer = jsonOf(result->body).value("result");
        if (resCode != QStringLiteral("S01")) {
            QVERIFY(answer.isUndefined());
        } else if (path == QLatin1String(kUserInfoPath)) {
            QCOMPARE(answer.toObject().value("mypage").toObject().value("uid").toInteger(), qint64{1024});
        } else if (path == QLatin1String(kWorldLinkPath)) {
            QCOMPARE(m_sim->redeemToken(answer.toString().toStdString()), std::optional<std::int64_t>{1024});
        } else {
            QVERIFY(mypageOf(*m_client, environment, *keys[key]).isEmpty());
        }
    }

    void logoutEndsOnlyItsOwnSession()
    {
        const std::string leaving = logIn(*m_client, "live", "player01", kDefaultPassword);
        const std::string staying = logIn(*m_client, "live", "tester02", "Qa#Tester9");
        QVERIFY(m_sim->logouts().empty());

        QCOMPARE(resCodeOf(postWithKey(*m_client, "live", kLogoutPath, leaving)), QStringLiteral("S01"));
        QCOMPARE(resCodeOf(postWithKey(*m_client, "qa", kLogoutPath, staying)), QStringLiteral("E01"));
        QCOMPARE(mypageOf(*m_client, "live", staying).value("uid").toInteger(), qint64{2048});
        QVERIFY(mypageOf(*m_client, "live", leaving).isEmpty());

        const auto logouts = m_sim->logouts();
        QCOMPARE(logouts.size(), std::size_t{2});
        QCOMPARE(text(logouts[0].environment), QStringLiteral("live"));
        QCOMPARE(text(logouts[0].accessKey), text(leaving));
        QVERIFY(logouts[0].ended);
        QCOMPARE(text(logouts[1].environment), QStringLiteral("qa"));
        QVERIFY(!logouts[1].ended);
        const auto sessions = m_sim->sessions();
        QCOMPARE(sessions.size(), std::size_t{1});
        QCOMPARE(text(sessions[0].accessKey), text(staying));
    }

    void gameStartTokensAreFreshAndOneTime()
    {
        const std::string key = logIn(*m_client, "qa", "tester02", "Qa#Tester9");
        const auto token = [&] {
            return jsonOf(postWithKey(*m_client, "qa", kWorldLinkPath, key)->body).value("result").toString();
        };
        const QString first = token();
        const QString second = token();
        QVERIFY(!first.isEmpty());
        QVERIFY(first != second);

        QCOMPARE(m_sim->redeemToken(second.toStdString()), std::optional<std::int64_t>{2048});
        QCOMPARE(m_sim->redeemToken(second.toStdString()), std::nullopt);
        QCOMPARE(m_sim->redeemToken(first.toStdString()), std::optional<std::int64_t>{2048});
        QCOMPARE(m_sim->redeemToken("never issued"), std::nullopt);
    }

    void worldLinkCodeSwitch_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("openSession");

        QTest::newRow("FL1 for an open session") << "FL1" << true;
        QTest::newRow("F01 for an open session") << "F01" << true;
        QTest::newRow("S01 without a token") << "S01" << true;
        QTest::newRow("FL1 for a key never issued") << "FL1" << false;
    }

    void worldLinkCodeSwitch()
    {
        QFETCH(QString, code);
        QFETCH(bool, openSession);
        const std::string key = openSession ? logIn(*m_client, "live", "player01", kDefaultPassword)
                                            : std::string("0123456789abcdef0123456789abcdef0123456789abcdef");
        m_sim->faults().setWorldLinkCode(code.toStdString());

        const auto forced = postWithKey(*m_client, "live", kWorldLinkPath, key);
        QVERIFY(forced);
        QCOMPARE(forced->status, 200);
        QCOMPARE(text(forced->get_header_value("Content-Type")), QStringLiteral("application/json"));
        QCOMPARE(resCodeOf(forced), code);
        QVERIFY(jsonOf(forced->body).value("result").isUndefined());
        // Only the token request is switched: the session itself lives on.
        QCOMPARE(mypageOf(*m_client, "live", key).isEmpty(), !openSession);

        m_sim->faults().setWorldLinkCode(std::nullopt);
        const auto token = postWithKey(*m_client, "live", kWorldLinkPath, key);
        QCOMPARE(resCodeOf(token), openSession ? QStringLiteral("S01") : QStringLiteral("E01"));
        if (openSession) {
            QCOMPARE(m_sim->redeemToken(jsonOf(token->body).value("result").toString().toStdString()),
                     std::optional<std::int64_t>{1024});
        }
    }

    void userInfoCodeSwitch_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("FL1") << "FL1";
        QTest::newRow("E01") << "E01";
        QTest::newRow("another failure") << "F99";
    }

    void userInfoCodeSwitch()
    {
        QFETCH(QString, code);
        const std::string key = logIn(*m_client, "live", "player01", kDefaultPassword);
        const QJsonObject mypage{{"uid", 1024}, {"baseWallet", kPlayerWallet}, {"nickname", "Velkan"}};
        QCOMPARE(mypageOf(*m_client, "live", key), mypage);

        m_sim->faults().setUserInfoCode(code.toStdString());
        const auto forced = postWithKey(*m_client, "live", kUserInfoPath, key);
        QCOMPARE(statusOf(forced), 200);
        QCOMPARE(text(forced->get_header_value("Content-Type")), QStringLiteral("application/json"));
        QCOMPARE(resCodeOf(forced), code);
        QVERIFY(jsonOf(forced->body).value("result").isUndefined());

        m_sim->faults().setUserInfoCode(std::nullopt);
        QCOMPARE(mypageOf(*m_client, "live", key), mypage);
    }

    void balanceOfAWallet_data()
    {
        QTest::addColumn<QString>("chain");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QJsonObject>("vpw");

        const QString player = kPlayerWallet;
        QTest::newRow("player01 at the start, live") << "live"
                                                     << "vpaOwner=" + player + "&chainId=0x2105&symbol=VELK"
                                                     << velkBalance("1234567500000000000000000");
        QTest::newRow("wallet written in upper case, test chain")
            << "test"
            << "vpaOwner=" + player.toUpper().replace("0X", "0x") + "&chainId=0x14a34&symbol=VELK"
            << velkBalance("1234567500000000000000000");
        QTest::newRow("wallet with a balance set")
            << "test"
            << "vpaOwner=0x0a1b2c3d4e5f60718293a4b5c6d7e8f901234567&chainId=0x14a34&symbol=VELK"
            << velkBalance("340282366920938463463374607431768211456");
        QTest::newRow("wallet without a balance")
            << "live"
            << "vpaOwner=0xfeed&chainId=0x2105&symbol=VELK" << velkBalance("0");
        QTest::newRow("test chain id on the live host")
            << "live"
            << "vpaOwner=" + player + "&chainId=0x14a34&symbol=VELK" << QJsonObject();
        QTest::newRow("live chain id on the test host")
            << "test"
            << "vpaOwner=" + player + "&chainId=0x2105&symbol=VELK" << QJsonObject();
        QTest::newRow("another token")
            << "live"
            << "vpaOwner=" + player + "&chainId=0x2105&symbol=ETH" << QJsonObject();
        QTest::newRow("without a wallet") << "live"
                                          << "chainId=0x2105&symbol=VELK" << QJsonObject{{"<status>", 400}};
        QTest::newRow("unknown chain host")
            << "main"
            << "vpaOwner=" + player + "&chainId=0x2105&symbol=VELK" << QJsonObject{{"<status>", 404}};
    }

    void balanceOfAWallet()
    {
        QFETCH(QString, chain);
        QFETCH(QString, query);
        QFETCH(QJsonObject, vpw);
        m_sim->setBalance("0x0A1B2C3D4E5F60718293A4B5C6D7E8F901234567",
                          "340282366920938463463374607431768211456");
        QCOMPARE(vpwOf(*m_client, chain, query), vpw);
        if (vpw.contains("VELK")) {
            QCOMPARE(
                text(m_client->Get("/chain/" + chain.toStdString() + kBalancePath + "?" + query.toStdString())
                         ->get_header_value("Content-Type")),
                QStringLiteral("application/json"));
        }
    }

    void balanceCanBeClearedAndIsPerWallet()
    {
        const QString query = QStringLiteral("vpaOwner=%1&chainId=0x2105&symbol=VELK");
        m_sim->setBalance("0xabc", "5000000000000000000");
        QCOMPARE(vpwOf(*m_client, "live", query.arg("0xabc")), velkBalance("5000000000000000000"));
        QCOMPARE(vpwOf(*m_client, "live", query.arg(kPlayerWallet)),
                 velkBalance("1234567500000000000000000"));
        m_sim->clearBalance("0xABC");
        QCOMPARE(vpwOf(*m_client, "live", query.arg("0xabc")), velkBalance("0"));
    }

    void balanceQueriesKeepTheOrderSent()
    {
        vpwOf(*m_client, "live", "vpaOwner=0x01&chainId=0x2105&symbol=VELK");
        vpwOf(*m_client, "test", "symbol=VELK&chainId=0x14a34&vpaOwner=0x02%2B&extra");
        const auto queries = m_sim->balanceQueries();
        QCOMPARE(queries.size(), std::size_t{2});
        using Parameters = std::vector<std::pair<std::string, std::string>>;
        QCOMPARE(queries[0].chain, std::string("live"));
        QVERIFY(queries[0].parameters ==
                (Parameters{{"vpaOwner", "0x01"}, {"chainId", "0x2105"}, {"symbol", "VELK"}}));
        QCOMPARE(queries[1].chain, std::string("test"));
        QVERIFY(
            queries[1].parameters ==
            (Parameters{{"symbol", "VELK"}, {"chainId", "0x14a34"}, {"vpaOwner", "0x02+"}, {"extra", ""}}));
    }

    void balanceBodySwitch_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("vpw without VELK")
            << "{\"result\":{\"data\":{\"vpw\":{\"ETH\":{\"balance\":\"1\"}}}}}";
        QTest::newRow("balance as a number")
            << "{\"result\":{\"data\":{\"vpw\":{\"VELK\":{\"balance\":5e18}}}}}";
        QTest::newRow("not JSON at all") << "<html>gateway</html>";
    }

    void balanceBodySwitch()
    {
        QFETCH(QString, body);
        const std::string path = std::string("/chain/live") + kBalancePath + "?vpaOwner=" + kPlayerWallet +
                                 "&chainId=0x2105&symbol=VELK";
        m_sim->faults().setBalanceBody(body.toStdString());
        const auto forced = m_client->Get(path);
        QCOMPARE(statusOf(forced), 200);
        QCOMPARE(text(forced->body), body);
        QCOMPARE(text(forced->get_header_value("Content-Type")), QStringLiteral("application/json"));
        // The request is still recorded, so a test can check what the launcher asked.
        QCOMPARE(m_sim->balanceQueries().size(), std::size_t{1});

        m_sim->faults().clear();
        QCOMPARE(
            jsonOf(m_client->Get(path)->body).value("result")["data"]["vpw"]["VELK"]["balance"].toString(),
            QStringLiteral("1234567500000000000000000"));
    }

    void bannerLists_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<int>("mainCount"); // -1: no "main"
        QTest::addColumn<int>("cardCount"); // -1: no "list"

        QTest::newRow("default") << "default" << 200 << QVariant(true) << 3 << 6;
        QTest::newRow("one main banner") << "one-main" << 200 << QVariant(true) << 1 << 6;
        QTest::newRow("lists left out") << "absent" << 200 << QVariant(true) << -1 << -1;
        QTest::newRow("missing") << "missing" << 404 << QVariant() << -1 << -1;
        QTest::newRow("result false") << "result-false" << 200 << QVariant(false) << -1 << -1;
    }

    void bannerLists()
    {
        QFETCH(QString, mode);
        QFETCH(int, status);
        QFETCH(QVariant, result);
        QFETCH(int, mainCount);
        QFETCH(int, cardCount);
        if (mode == QStringLiteral("one-main")) {
            Banners banners = m_sim->defaultBanners();
            banners.main->resize(1);
            m_sim->setBanners(banners);
        } else if (mode == QStringLiteral("absent")) {
            m_sim->setBanners(Banners{});
        } else if (mode == QStringLiteral("missing")) {
            m_sim->faults().setBannerFault(BannerFault::notFound);
        } else if (mode == QStringLiteral("result-false")) {
            m_sim->faults().setBannerFault(BannerFault::resultFalse);
        }

        for (const std::string environment : {"live", "qa"}) {
            const auto reply = m_client->Get("/env/" + environment + kBannerPath);
            QCOMPARE(statusOf(reply), status);
            if (status != 200) {
                continue;
            }
            QCOMPARE(text(reply->get_header_value("Content-Type")), QStringLiteral("application/json"));
            const QJsonObject body = jsonOf(reply->body);
            QCOMPARE(body.value("result").toVariant(), result);
            QCOMPARE(body.contains("data"), result.toBool());
            const QJsonObject data = body.value("data").toObject();
            QCOMPARE(data.contains("main") ? data.value("main").toArray().size() : -1, mainCount);
            QCOMPARE(data.contains("list") ? data.value("list").toArray().size() : -1, cardCount);
            // Every picture is on the content host and every link leads to a page there.
            for (const char* key : {"main", "list"}) {
                for (const QJsonValue& entry : data.value(key).toArray()) {
                    const QJsonObject banner = entry.toObject();
                    QCOMPARE(banner.contains("title"), std::string_view(key) == "list");
                    for (const char* address : {"imgUrl", "linkUrl"}) {
                        const QUrl url(banner.value(address).toString());
                        QCOMPARE(url.port(), m_sim->port());
                        QCOMPARE(statusOf(m_client->Get(url.path(QUrl::FullyEncoded).toStdString())), 200);
                    }
                }
            }
        }
    }

    void bannerPictures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size"); // invalid: 404

        QTest::newRow("carousel") << "main-2.png" << QSize(1366, 768);
        QTest::newRow("card") << "card-6.png" << QSize(328, 252);
        QTest::newRow("maintenance") << "banner_inspect.png" << QSize(1366, 768);
        QTest::newRow("side, with two slashes") << "/bannerSideRight.png" << QSize(492, 1216);
        QTest::newRow("side, with one slash") << "bannerSideRight.png" << QSize();
        QTest::newRow("unknown") << "main-9.png" << QSize();
    }

    void bannerPictures()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const std::string url = m_sim->bannerImageUrl(name.toStdString());
        QVERIFY(url.starts_with(m_sim->contentUrl() + "/banner/"));
        const auto reply = m_client->Get(url.substr(m_sim->baseUrl().size()));
        QCOMPARE(statusOf(reply), size.isValid() ? 200 : 404);
        if (size.isValid()) {
            QCOMPARE(text(reply->get_header_value("Content-Type")), QStringLiteral("image/png"));
            const QImage image = QImage::fromData(bytes(reply->body), "PNG");
            QCOMPARE(image.size(), size);
            // Drawn, not blank: the caption is white on a dark sky.
            QVERIFY(image.pixelColor(0, 0).lightness() < 100);
            bool white = false;
            for (int y = 0; y < image.height() && !white; y += 2) {
                for (int x = 0; x < image.width() && !white; x += 2) {
                    white = image.pixelColor(x, y) == QColor(Qt::white);
                }
            }
            QVERIFY(white);
        }
    }

    void bannerPictureSwitchedOff()
    {
        m_sim->faults().setStatus("/content/banner/main-2.png", 404);
        QCOMPARE(statusOf(m_client->Get("/content/banner/main-2.png")), 404);
        QCOMPARE(statusOf(m_client->Get("/content/banner/main-1.png")), 200);
    }

    void loginLinkForm_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("apiEnvironment");
        QTest::addColumn<int>("uid");

        QTest::newRow("default account in live") << "live"
                                                 << "player01"
                                                 << "live" << 1024;
        QTest::newRow("second account in liveqa") << "liveqa"
                                                  << "tester02"
                                                  << "liveqa" << 2048;
        QTest::newRow("dev, answered by qa's API") << "dev"
                                                   << "player01"
                                                   << "qa" << 1024;
        QTest::newRow("environment that needs encoding") << "qa x&env=live#1"
                                                         << "player01"
                                                         << "qa" << 1024;
    }

    void loginLinkForm()
    {
        QFETCH(QString, environment);
        QFETCH(QString, userId);
        QFETCH(QString, apiEnvironment);
        QFETCH(int, uid);

        const QString link = text(m_sim->issueLoginLink(environment.toStdString(), userId.toStdString()));
        QVERIFY2(link.startsWith(QStringLiteral("velklauncher://auth?")), qPrintable(link));
        // Exactly the three parameters, each value encoded so that none spills into another.
        QCOMPARE(link.count('&'), 2);
        QVERIFY2(!link.contains(' ') && !link.contains('#'), qPrintable(link));
        const QUrl url(link);
        QVERIFY(url.isValid());
        const QUrlQuery query(url);
        QStringList names;
        for (const auto& [name, value] : query.queryItems()) {
            names << name;
        }
        QCOMPARE(names, (QStringList{"token", "accessKey", "env"}));
        QCOMPARE(query.queryItemValue("env", QUrl::FullyDecoded), environment);

        const std::string key = query.queryItemValue("accessKey", QUrl::FullyDecoded).toStdString();
        QCOMPARE(mypageOf(*m_client, apiEnvironment, key).value("uid").toInteger(), qint64{uid});
        QCOMPARE(m_sim->redeemToken(query.queryItemValue("token", QUrl::FullyDecoded).toStdString()),
                 std::optional<std::int64_t>{uid});
        QCOMPARE(resCodeOf(postWithKey(*m_client, apiEnvironment, kLogoutPath, key)), QStringLiteral("S01"));
    }

    void loginLinkOfAnUnknownAccount()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, m_sim->issueLoginLink("live", "nobody01"));
        QVERIFY(m_sim->sessions().empty());
    }

    void ipCheck_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QStringList>("allowedIps");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("at the start") << false << QStringList() << "live" << QByteArray("false");
        QTest::newRow("switch on") << true << QStringList() << "live" << QByteArray("true");
        QTest::newRow("caller's address on the allow-list")
            << false << QStringList{"10.9.8.7", "127.0.0.1"} << "live" << QByteArray("true");
        QTest::newRow("another address on the allow-list")
            << false << QStringList{"127.0.0.2"} << "live" << QByteArray("false");
        QTest::newRow("asked through qa") << true << QStringList() << "qa" << QByteArray("true");
    }

    void ipCheck()
    {
        QFETCH(bool, allowed);
        QFETCH(QStringList, allowedIps);
        QFETCH(QString, environment);
        QFETCH(QByteArray, body);
        AllowList allowList;
        for (const QString& ip : allowedIps) {
            allowList.ips.push_back(ip.toStdString());
        }
        m_sim->setAllowList(allowList);
        m_sim->setIpAllowed(allowed);

        const auto result = m_client->Get("/env/" + environment.toStdString() + kIpCheckPath);
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        QCOMPARE(text(result->get_header_value("Content-Type")), QStringLiteral("application/json"));
        QCOMPARE(bytes(result->body), body);
    }

    void maintenanceFile_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QJsonObject>("expected");

        const QJsonObject open{{"state", 0}, {"notice", ""}};
        const QJsonObject start{{"live", open}, {"liveqa", open}, {"qa", open}, {"dev", open}};
        const auto with = [&](const char* environment, const QJsonValue& member) {
            QJsonObject file = start;
            if (member.isUndefined()) {
                file.remove(environment);
            } else {
                file[environment] = member;
            }
            return file;
        };
        QTest::newRow("at the start") << "" << 0 << "" << false << start;
        QTest::newRow("live under maintenance with a notice")
            << "live" << 1 << "http://127.0.0.1:1/notice?id=3&lang=en" << false
            << with("live", QJsonObject{{"state", 1}, {"notice", "http://127.0.0.1:1/notice?id=3&lang=en"}});
        QTest::newRow("a state other than 1")
            << "qa" << 2 << "" << false << with("qa", QJsonObject{{"state", 2}, {"notice", ""}});
        QTest::newRow("a notice with characters to escape")
            << "dev" << 1 << "say \"hi\"\\" << false
            << with("dev", QJsonObject{{"state", 1}, {"notice", "say \"hi\"\\"}});
        QTest::newRow("environment without a member")
            << "liveqa" << 0 << "" << true << with("liveqa", QJsonValue::Undefined);
    }

    void maintenanceFile()
    {
        QFETCH(QString, environment);
        QFETCH(int, state);
        QFETCH(QString, notice);
        QFETCH(bool, remove);
        QFETCH(QJsonObject, expected);
        if (remove) {
            m_sim->clearMaintenance(environment.toStdString());
        } else if (!environment.isEmpty()) {
            m_sim->setMaintenance(environment.toStdString(), Maintenance{state, notice.toStdString()});
        }

        const auto result = m_client->Get(kMaintenancePath);
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        QCOMPARE(text(result->get_header_value("Content-Type")), QStringLiteral("application/json"));
        QJsonParseError error;
        const QJsonDocument file = QJsonDocument::fromJson(bytes(result->body), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(file.object(), expected);
        QCOMPARE(text(m_sim->maintenanceFileUrl()), text(m_sim->baseUrl() + kMaintenancePath));
    }

    void allowListFile_data()
    {
        QTest::addColumn<QStringList>("uids");

        QTest::newRow("empty at the start") << QStringList();
        QTest::newRow("two accounts") << QStringList{"1024", "2048"};
        QTest::newRow("a large uid") << QStringList{"9007199254740993"};
    }

    void allowListFile()
    {
        QFETCH(QStringList, uids);
        AllowList allowList{{"127.0.0.1"}, {}};
        for (const QString& uid : uids) {
            allowList.uids.push_back(uid.toLongLong());
        }
        m_sim->setAllowList(allowList);

        const auto result = m_client->Get(kAllowListPath);
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        QCOMPARE(text(result->get_header_value("Content-Type")), QStringLiteral("application/json"));
        // The ids are texts, so the launcher compares them with its uid written as text; the IPs are
        // the IP check's business and stay out of the file.
        QCOMPARE(jsonOf(result->body), (QJsonObject{{"white-uid", QJsonArray::fromStringList(uids)}}));
    }

    void webLoginPages_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("offersLink");

        QTest::newRow("google in live") << "live"
                                        << "?type=google" << 200 << true;
        QTest::newRow("metamask in qa") << "qa"
                                        << "?type=metamask" << 200 << true;
        QTest::newRow("google in dev") << "dev"
                                       << "?type=google" << 200 << true;
        QTest::newRow("account search") << "live"
                                        << "?type=searchAccount" << 200 << false;
        QTest::newRow("sign-up") << "liveqa"
                                 << "?type=signup" << 200 << false;
        QTest::newRow("type in another case") << "live"
                                              << "?type=Google" << 404 << false;
        QTest::newRow("unknown type") << "live"
                                      << "?type=facebook" << 404 << false;
        QTest::newRow("no type") << "live"
                                 << "" << 404 << false;
    }

    void webLoginPages()
    {
        QFETCH(QString, environment);
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(bool, offersLink);
        const std::string page = "/web/" + environment.toStdString() + "/launcher" + query.toStdString();

        const auto result = m_client->Get(page);
        QVERIFY(result);
        QCOMPARE(result->status, status);
        if (status != 200) {
            return;
        }
        QCOMPARE(text(result->get_header_value("Content-Type")), QStringLiteral("text/html; charset=utf-8"));
        QVERIFY(result->body.starts_with("<!DOCTYPE html>"));
        const QString link = linkInPage(result->body);
        if (!offersLink) {
            QVERIFY2(!text(result->body).contains(QStringLiteral("velklauncher:")), result->body.c_str());
            QVERIFY(m_sim->sessions().empty());
            return;
        }
        const QUrlQuery linkQuery{QUrl(link)};
        QVERIFY2(link.contains(QStringLiteral("auth")), qPrintable(link));
        QCOMPARE(linkQuery.queryItemValue("env"), environment);
        const std::string key = linkQuery.queryItemValue("accessKey").toStdString();
        const QString apiEnvironment =
            environment == QStringLiteral("dev") ? QStringLiteral("qa") : environment;
        QCOMPARE(mypageOf(*m_client, apiEnvironment, key).value("uid").toInteger(), qint64{1024});
        QCOMPARE(m_sim->redeemToken(linkQuery.queryItemValue("token").toStdString()),
                 std::optional<std::int64_t>{1024});

        // Every visit is a login of its own.
        QVERIFY(linkInPage(m_client->Get(page)->body) != link);
    }

    // A version tree added for the launcher or the client: announced in that entry of the patch info
    // of the environment it is for (of every one when none is named) while live keeps its other
    // entry, and its patch list and files served under the tree's name.
    void versionTree_data()
    {
        QTest::addColumn<QString>("side"); // the entry of the patch info that announces the tree
        QTest::addColumn<QString>("environment");

        QTest::newRow("launcher, every environment") << "launcher"
                                                     << "";
        QTest::newRow("launcher, qa only") << "launcher"
                                           << "qa";
        QTest::newRow("client, every environment") << "client"
                                                   << "";
        QTest::newRow("client, qa only") << "client"
                                         << "qa";
    }

    void versionTree()
    {
        QFETCH(QString, side);
        QFETCH(QString, environment);
        const bool launcher = side == QStringLiteral("launcher");
        const QString otherSide = launcher ? QStringLiteral("client") : QStringLiteral("launcher");
        const PatchEntry olderLauncher{"http://127.0.0.1:1/lists/old.txt", "1.2.0+30"};
        const PatchEntry olderClient{"http://127.0.0.1:1/lists/client-1.4.1.txt", "1.4.1"};
        m_sim->setPatchInfo("live", PatchInfo{olderLauncher, olderClient});

        std::optional<std::string> target;
        if (!environment.isEmpty()) {
            target = environment.toStdString();
        }
        const std::string tree = launcher ? m_sim->addLauncherVersion("1.2.1", 37, m_tree, target)
                                          : m_sim->addClientVersion("1.4.2", m_tree, target);
        const QJsonObject announced{{"patchFile", text(m_sim->patchListUrl(tree))},
                                    {"patchVersion", launcher ? "1.2.1+37" : "1.4.2"}};
        const auto entryOf = [](const PatchEntry& entry) {
            return QJsonObject{{"patchFile", text(entry.patchFile)},
                               {"patchVersion", text(entry.patchVersion)}};
        };
        const QJsonObject kept = entryOf(launcher ? olderLauncher : olderClient);
        const QJsonObject other = entryOf(launcher ? olderClient : olderLauncher);
        for (const QString& name : QStringList{"live", "liveqa", "qa", "dev"}) {
            const bool targeted = environment.isEmpty() || environment == name;
            const bool live = name == QStringLiteral("live");
            const auto info = m_client->Get("/env/" + name.toStdString() + kPatchInfoPath);
            QVERIFY(info);
            if (!targeted && !live) {
                QCOMPARE(info->status, 404);
                continue;
            }
            const QJsonObject data = jsonOf(info->body).value("data").toObject();
            QCOMPARE(data.value(side).toObject(), targeted ? announced : kept);
            QCOMPARE(data.contains(otherSide), live);
            QCOMPARE(data.value(otherSide).toObject(), live ? other : QJsonObject());
        }

        const std::string listPath = "/lists/" + tree + ".txt";
        QCOMPARE(text(m_sim->baseUrl() + listPath), announced.value("patchFile").toString());
        const auto list = m_client->Get(listPath);
        QVERIFY(list);
        QCOMPARE(list->status, 200);
        QCOMPARE(text(list->get_header_value("Last-Modified")),
                 QStringLiteral("Fri, 14 Jul 2023 10:20:30 GMT"));
        QCOMPARE(list->body, velk::sim::makePatchList(m_tree, m_sim->treeUrl(tree), {},
                                                      {.release = m_sim->listRelease(tree)}));
        const auto file = m_client->Get("/files/" + tree + "/a.txt");
        QVERIFY(file);
        QCOMPARE(file->body, std::string("hello\n"));
        const auto deeper = m_client->Get("/files/" + tree + "/Data/Maps/b.pak");
        QVERIFY(deeper);
        QCOMPARE(deeper->body, deterministicBytes(kBigSize));
    }

    // The client's version becomes a path segment of its list's address.
    void clientVersionIsAPathSegment()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, m_sim->addClientVersion("../1.4.2", m_tree));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, m_sim->addClientVersion("", m_tree));
    }

    void announcingAnotherClientVersion_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("environments");
        QTest::addColumn<QStringList>("announced"); // in live, liveqa, qa, dev

        const QStringList every{"dev", "live", "liveqa", "qa"};
        const QStringList first{"1.0.0", "1.0.0", "1.0.0", "1.0.0"};
        QTest::newRow("every environment")
            << "POST"
            << "version=1.0.1" << 200 << every << QStringList{"1.0.1", "1.0.1", "1.0.1", "1.0.1"};
        QTest::newRow("one environment") << "POST"
                                         << "version=1.0.1&env=qa" << 200 << QStringList{"qa"}
                                         << QStringList{"1.0.0", "1.0.0", "1.0.1", "1.0.0"};
        QTest::newRow("the one announced already") << "POST"
                                                   << "version=1.0.0" << 200 << every << first;
        QTest::newRow("version not served") << "POST"
                                            << "version=1.0.2" << 404 << QStringList() << first;
        QTest::newRow("no version") << "POST"
                                    << "" << 400 << QStringList() << first;
        QTest::newRow("GET changes nothing") << "GET"
                                             << "version=1.0.1" << 404 << QStringList() << first;
    }

    void announcingAnotherClientVersion()
    {
        QFETCH(QString, method);
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QStringList, environments);
        QFETCH(QStringList, announced);
        // Both served, the one added last announced.
        m_sim->addClientVersion("1.0.1", m_tree);
        m_sim->addClientVersion("1.0.0", m_tree);
        QCOMPARE(m_sim->clientVersions(), (std::vector<std::string>{"1.0.0", "1.0.1"}));

        const std::string path = "/control/client" + (query.isEmpty() ? "" : "?" + query.toStdString());
        const auto result =
            method == QStringLiteral("POST") ? m_client->Post(path, "", "text/plain") : m_client->Get(path);
        QCOMPARE(statusOf(result), status);
        if (status == 200) {
            const QJsonObject answer = jsonOf(result->body);
            QCOMPARE(answer.value("announced").toString(), QUrlQuery(query).queryItemValue("version"));
            QCOMPARE(answer.value("environments").toVariant().toStringList(), environments);
        }
        const QStringList names{"live", "liveqa", "qa", "dev"};
        for (qsizetype i = 0; i < names.size(); ++i) {
            QCOMPARE(announcedClient(*m_client, names[i]), announced[i]);
        }
        // The launcher's own versions are not the client's.
        QVERIFY(!m_sim->announceClientVersion("1.2.1"));
    }

    void demoClientsDifferInTheIntendedFiles()
    {
        QTemporaryDir dir;
        velk::sim::makeDemoClients(dir.path().toStdString(), VELK_FAKE_GAME);
        const auto first = filesUnder(dir.filePath("1.0.0"));
        const auto update = filesUnder(dir.filePath("1.0.1"));

        QCOMPARE(first.keys(),
                 (QStringList{"Data/Maps/field01.map", "Data/Maps/field02.map", "Data/characters.pak",
                              "Data/sound.pak", "Data/world.pak", "ZodaZudaz", "config.ini"}));
        QStringList unchanged, changed, removed, added;
        for (auto file = first.begin(); file != first.end(); ++file) {
            if (!update.contains(file.key())) {
                removed << file.key();
            } else {
                (update[file.key()] == file.value() ? unchanged : changed) << file.key();
            }
        }
        for (const QString& path : update.keys()) {
            if (!first.contains(path)) {
                added << path;
            }
        }
        QCOMPARE(unchanged, (QStringList{"Data/Maps/field01.map", "Data/world.pak", "ZodaZudaz"}));
        QCOMPARE(changed, (QStringList{"Data/characters.pak", "Data/sound.pak", "config.ini"}));
        QCOMPARE(removed, QStringList{"Data/Maps/field02.map"});
        QCOMPARE(added, (QStringList{"Data/Maps/field03.map", "Data/Maps/field_02.map"}));
        // The rename keeps bytes and date; every change brings new bytes and a new date, one of them
        // at the same size.
        QCOMPARE(update["Data/Maps/field_02.map"], first["Data/Maps/field02.map"]);
        for (const QString& path : changed) {
            QVERIFY2(update[path].bytes != first[path].bytes, qPrintable(path));
            QVERIFY2(update[path].modified > first[path].modified, qPrintable(path));
        }
        QCOMPARE(update["Data/sound.pak"].bytes.size(), first["Data/sound.pak"].bytes.size());
        QVERIFY(update["Data/characters.pak"].bytes.size() != first["Data/characters.pak"].bytes.size());

        // The game is the given program, runnable at the top of each client.
        QFile game(QStringLiteral(VELK_FAKE_GAME));
        QVERIFY(game.open(QIODevice::ReadOnly));
        QCOMPARE(first["ZodaZudaz"].bytes, game.readAll());
        QVERIFY(first["ZodaZudaz"].executable && update["ZodaZudaz"].executable);
        // Fixed times in the past, one of its own for every file of a version.
        for (const auto* version : {&first, &update}) {
            QSet<qint64> times;
            for (const FileState& file : *version) {
                QVERIFY(file.modified <
                        QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
                times.insert(file.modified);
            }
            QCOMPARE(times.size(), version->size());
        }

        // Through the published lists, an update fetches the changed and the new files, not the
        // renamed one.
        const fs::path root = dir.path().toStdString();
        QCOMPARE(
            fetchedByAnUpdate(velk::sim::makePatchList(root / "1.0.1", "http://127.0.0.1:1/b"),
                              velk::sim::makePatchList(root / "1.0.0", "http://127.0.0.1:1/a")),
            (QStringList{"Data/Maps/field03.map", "Data/characters.pak", "Data/sound.pak", "config.ini"}));

        // Another run gives the same folders, also over folders that hold something else.
        QTemporaryDir again;
        writeFile(fs::path(again.path().toStdString()) / "1.0.1/Data/stray.pak", "stray", kWinter);
        velk::sim::makeDemoClients(again.path().toStdString(), VELK_FAKE_GAME);
        QCOMPARE(filesUnder(again.filePath("1.0.0")), first);
        QCOMPARE(filesUnder(again.filePath("1.0.1")), update);
    }

    void patchListWithoutLastModified_data()
    {
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<int>("statusWhenUnchanged");

        QTest::newRow("switch on: no date, so nothing is unchanged") << true << 200;
        QTest::newRow("switch off") << false << 304;
    }

    void patchListWithoutLastModified()
    {
        QFETCH(bool, switchOn);
        QFETCH(int, statusWhenUnchanged);
        const std::string listPath = "/lists/" + m_sim->addLauncherVersion("1.2.1", 37, m_tree) + ".txt";
        m_sim->faults().setWithoutLastModified(listPath, switchOn);

        const auto list = m_client->Get(listPath);
        QVERIFY(list);
        QCOMPARE(list->status, 200);
        QCOMPARE(list->has_header("Last-Modified"), !switchOn);
        QCOMPARE(list->body, velk::sim::makePatchList(m_tree, m_sim->treeUrl("launcher-1.2.1-37"), {},
                                                      {.release = m_sim->listRelease("launcher-1.2.1-37")}));
        const auto again = m_client->Get(listPath, {{"If-Modified-Since", "Fri, 14 Jul 2023 10:20:30 GMT"}});
        QVERIFY(again);
        QCOMPARE(again->status, statusWhenUnchanged);
        // The files of the tree keep their dates.
        QVERIFY(m_client->Get("/files/launcher-1.2.1-37/a.txt")->has_header("Last-Modified"));
    }

    void executableServesFromItsFlags()
    {
        QProcess process;
        process.start(QStringLiteral(VELK_SERVICES_SIM),
                      {"--port", "0", "--tree", QString::fromStdString("t=" + m_tree.string()),
                       "--patch-info", "live=@t,1.2.1,http://127.0.0.1:1/client.txt,1.4.2", "--patch-info",
                       "qa=,,@t,2.0.0", "--status", "/teapot=418", "--gzip", "/files/t/a.txt", "--drop",
                       "/files/t/Data/Maps/b.pak=100", "--launcher-date-304"});
        QVERIFY(process.waitForStarted());
        const QString banner = readBanner(process);
        const auto address = QRegularExpression("on http://127\\.0\\.0\\.1:(\\d+)\n").match(banner);
        QVERIFY2(address.hasMatch(), qPrintable(banner));
        const int port = address.captured(1).toInt();
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        auto client = clientOf(port);

        const auto live = client->Get(std::string("/env/live") + kPatchInfoPath);
        QVERIFY(live);
        const QJsonObject liveData = jsonOf(live->body).value("data").toObject();
        QCOMPARE(liveData.value("launcher").toObject().value("patchFile").toString(),
                 text(base + "/lists/t.txt"));
        QCOMPARE(liveData.value("launcher").toObject().value("patchVersion").toString(),
                 QStringLiteral("1.2.1"));
        QCOMPARE(liveData.value("client").toObject().value("patchFile").toString(),
                 QStringLiteral("http://127.0.0.1:1/client.txt"));
        const auto qa = client->Get(std::string("/env/qa") + kPatchInfoPath);
        QVERIFY(qa);
        QVERIFY(!jsonOf(qa->body).value("data").toObject().contains("launcher"));

        QCOMPARE(statusOf(client->Get("/teapot")), 418);
        QCOMPARE(text(client->Get("/files/t/a.txt")->get_header_value("Content-Encoding")),
                 QStringLiteral("gzip"));
        QCOMPARE(client->Get("/files/t/Data/Maps/b.pak").error(), httplib::Error::Read);
        QCOMPARE(statusOf(client->Get("/files/t/with%20space.txt",
                                      {{"If-Modified-Since", "Fri, 6 Jan 2023 00:59:59 "}})),
                 304);

        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    void executableServesAccountsAndStatusFromFlags()
    {
        QProcess process;
        QString banner;
        const int port =
            startProgram(process,
                         {"--user", "alice_1:pa:ss!9A:77:Alice", "--launcher-version",
                          QString::fromStdString("1.2.1+37=" + m_tree.string()), "--ip-allowed",
                          "--maintenance", "live=http://127.0.0.1:1/notice", "--maintenance", "qa",
                          "--allow-uid", "1024", "--allow-uid", "77", "--allow-ip", "127.0.0.9",
                          "--no-last-modified", "/lists/launcher-1.2.1-37.txt", "--world-link-code", "FL1"},
                         &banner);
        QVERIFY2(port > 0, qPrintable(banner));
        auto client = clientOf(port);

        // The printed link logs the default account in, and no password was printed.
        const auto link = QRegularExpression("(velklauncher://\\S+)").match(banner);
        QVERIFY2(link.hasMatch(), qPrintable(banner));
        const QUrlQuery linkQuery{QUrl(link.captured(1))};
        QCOMPARE(linkQuery.queryItemValue("env"), QStringLiteral("live"));
        QCOMPARE(mypageOf(*client, "live", linkQuery.queryItemValue("accessKey").toStdString()).value("uid"),
                 QJsonValue(1024));
        QVERIFY(!banner.contains(QStringLiteral("Velk!2345")));
        QVERIFY(!banner.contains(QStringLiteral("pa:ss!9A")));

        const std::string key = logIn(*client, "liveqa", "alice_1", "pa:ss!9A");
        QCOMPARE(mypageOf(*client, "liveqa", key).value("nickname").toString(), QStringLiteral("Alice"));
        QCOMPARE(mypageOf(*client, "liveqa", key).value("uid"), QJsonValue(77));
        QCOMPARE(resCodeOf(postWithKey(*client, "liveqa", kWorldLinkPath, key)), QStringLiteral("FL1"));

        QCOMPARE(client->Get(std::string("/env/live") + kIpCheckPath)->body, std::string("true"));
        const QJsonObject open{{"state", 0}, {"notice", ""}};
        const QJsonObject maintenance{
            {"live", QJsonObject{{"state", 1}, {"notice", "http://127.0.0.1:1/notice"}}},
            {"liveqa", open},
            {"qa", QJsonObject{{"state", 1}, {"notice", ""}}},
            {"dev", open}};
        QCOMPARE(jsonOf(client->Get(kMaintenancePath)->body), maintenance);
        QCOMPARE(jsonOf(client->Get(kAllowListPath)->body),
                 (QJsonObject{{"white-uid", QJsonArray{"1024", "77"}}}));

        const QJsonObject launcher = jsonOf(client->Get(std::string("/env/dev") + kPatchInfoPath)->body)
                                         .value("data")
                                         .toObject()
                                         .value("launcher")
                                         .toObject();
        QCOMPARE(launcher.value("patchVersion").toString(), QStringLiteral("1.2.1+37"));
        QCOMPARE(launcher.value("patchFile").toString(),
                 QStringLiteral("http://127.0.0.1:%1/lists/launcher-1.2.1-37.txt").arg(port));
        const auto list = client->Get("/lists/launcher-1.2.1-37.txt");
        QVERIFY(list);
        QCOMPARE(list->status, 200);
        QVERIFY(!list->has_header("Last-Modified"));

        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
    }

    void executableBalanceAndUserInfoFlags()
    {
        QProcess process;
        QString banner;
        const int port =
            startProgram(process,
                         {"--user", "alice_1:Pass!word1:77:Alice", "--balance", "alice_1=42", "--balance",
                          "0xBEEF=7", "--balance", "player01=0", "--user-info-code", "FL1"},
                         &banner);
        QVERIFY2(port > 0, qPrintable(banner));
        QVERIFY2(banner.contains(QStringLiteral("/chain/live")), qPrintable(banner));
        auto client = clientOf(port);
        const QString query = QStringLiteral("vpaOwner=%1&chainId=0x2105&symbol=VELK");
        QCOMPARE(vpwOf(*client, "live", query.arg("0x000000000000000000000000000000000000004d")),
                 velkBalance("42"));
        QCOMPARE(vpwOf(*client, "live", query.arg("0xbeef")), velkBalance("7"));
        QCOMPARE(vpwOf(*client, "live", query.arg(kPlayerWallet)), velkBalance("0"));
        const std::string key = logIn(*client, "live", "alice_1", "Pass!word1");
        QVERIFY(!key.empty());
        QCOMPARE(resCodeOf(postWithKey(*client, "live", kUserInfoPath, key)), QStringLiteral("FL1"));
        process.terminate();
        QVERIFY(process.waitForFinished(10000));

        QProcess forced;
        const QString body = "{\"result\":{\"data\":{\"vpw\":{}}}}";
        const int forcedPort = startProgram(forced, {"--balance-body", body});
        QVERIFY(forcedPort > 0);
        const auto answer = clientOf(forcedPort)
                                ->Get(std::string("/chain/test") + kBalancePath +
                                      "?vpaOwner=0x1&chainId=0x14a34&symbol=VELK");
        QVERIFY(answer);
        QCOMPARE(text(answer->body), body);
        forced.terminate();
        QVERIFY(forced.waitForFinished(10000));
    }

    void executableBannerModes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("mainCount");
        QTest::addColumn<int>("cardCount");
        QTest::newRow("default") << "default" << 200 << 3 << 6;
        QTest::newRow("one main banner") << "one-main" << 200 << 1 << 6;
        QTest::newRow("no cards") << "no-cards" << 200 << 3 << 0;
        QTest::newRow("missing") << "missing" << 404 << 0 << 0;
        QTest::newRow("result false") << "result-false" << 200 << 0 << 0;
    }

    void executableBannerModes()
    {
        QFETCH(QString, mode);
        QFETCH(int, status);
        QFETCH(int, mainCount);
        QFETCH(int, cardCount);
        QProcess process;
        const int port = startProgram(process, {"--banners", mode});
        QVERIFY(port > 0);
        const auto reply = clientOf(port)->Get(std::string("/env/live") + kBannerPath);
        QCOMPARE(statusOf(reply), status);
        const QJsonObject data = jsonOf(reply->body).value("data").toObject();
        QCOMPARE(data.value("main").toArray().size(), mainCount);
        QCOMPARE(data.value("list").toArray().size(), cardCount);
        if (mainCount > 0) {
            QVERIFY(data.value("main")[0]["imgUrl"].toString().startsWith(
                QStringLiteral("http://127.0.0.1:%1/content/banner/").arg(port)));
        }
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
    }

    void executableLoginCode()
    {
        QProcess process;
        const int port = startProgram(process, {"--login-code", "F07:Closed: back at noon"});
        QVERIFY(port > 0);
        const auto result = postLogin(*clientOf(port), "live", loginBody("player01", kDefaultPassword));
        QCOMPARE(resCodeOf(result), QStringLiteral("F07"));
        QCOMPARE(jsonOf(result->body).value("resMsg").toString(), QStringLiteral("Closed: back at noon"));
        QVERIFY(!result->has_header("zuredu-diverizudor"));
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
    }

    void executableDownloadFaultFlags()
    {
        QProcess process;
        const int port =
            startProgram(process, {"--tree", QString::fromStdString("t=" + m_tree.string()), "--status",
                                   "/files/t/a.txt=503x2", "--drop", "/files/t/Data/Maps/b.pak=100x1",
                                   "--no-range", "/files/t/Data/Maps/b.pak", "--round-trip", "300"});
        QVERIFY(port > 0);
        auto client = clientOf(port);

        QCOMPARE(statusOf(client->Get("/files/t/a.txt")), 503);
        QCOMPARE(statusOf(client->Get("/files/t/a.txt")), 503);
        const auto started = std::chrono::steady_clock::now();
        const auto third = client->Get("/files/t/a.txt", {{"Range", "bytes=1-"}});
        QVERIFY(std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(300));
        QCOMPARE(statusOf(third), 206);
        QCOMPARE(third->body, std::string("ello\n"));

        QCOMPARE(client->Get("/files/t/Data/Maps/b.pak").error(), httplib::Error::Read);
        const auto whole = client->Get("/files/t/Data/Maps/b.pak", {{"Range", "bytes=100-"}});
        QCOMPARE(statusOf(whole), 200);
        QCOMPARE(whole->body.size(), kBigSize);

        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
    }

    // The program's list switches: another release for one tree, lists without one, and lists signed
    // with the next key beside its statement.
    void executableListFlags_data()
    {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("secondLine"); // of /lists/t.txt; "" for the run's own release
        QTest::addColumn<int>("statements");     // status of /lists/t.txt.keys
        QTest::newRow("a release for the tree") << QStringList{"--list-release", "t=42,2030-01-01T00:00:00Z"}
                                                << "Release: sequence 42 expires 2030-01-01T00:00:00Z" << 404;
        QTest::newRow("a release for another tree")
            << QStringList{"--list-release", "u=42,2030-01-01T00:00:00Z"} << QString() << 404;
        QTest::newRow("lists without a release line")
            << QStringList{"--lists-without-release"} << "Files: 5" << 404;
        QTest::newRow("the next key") << QStringList{"--list-signature", "rotated"} << QString() << 200;
    }
    void executableListFlags()
    {
        QFETCH(QStringList, flags);
        QFETCH(QString, secondLine);
        QFETCH(int, statements);
        QProcess process;
        const std::time_t startedAt = std::time(nullptr);
        const int port = startProgram(
            process, QStringList{"--tree", QString::fromStdString("t=" + m_tree.string())} + flags);
        QVERIFY(port > 0);
        auto client = clientOf(port);

        const auto list = client->Get("/lists/t.txt");
        QCOMPARE(statusOf(list), 200);
        const QString line = text(list->body).split(QStringLiteral("\r\n")).value(1);
        if (secondLine.isEmpty()) {
            const std::optional<velk::sim::ListRelease> release = releaseOf(list->body);
            QVERIFY2(release, qPrintable(line));
            QVERIFY(release->sequence >= startedAt && release->sequence <= std::time(nullptr));
        } else {
            QCOMPARE(line, secondLine);
        }
        QCOMPARE(statusOf(client->Get("/lists/t.txt.keys")), statements);

        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
    }

    void executableServesAndSwitchesClientVersions_data()
    {
        QTest::addColumn<QStringList>("arguments"); // DIR stands for the folder of the demo clients
        QTest::addColumn<QStringList>("served");
        QTest::addColumn<QString>("announced");
        QTest::addColumn<QString>("switchTo");

        QTest::newRow("demo clients")
            << QStringList{"--demo-clients", "DIR"} << QStringList{"1.0.0", "1.0.1"} << "1.0.0"
            << "1.0.1";
        QTest::newRow("client versions, the last one announced")
            << QStringList{"--client-version", "1.0.0=DIR/1.0.0", "--client-version", "1.0.1=DIR/1.0.1"}
            << QStringList{"1.0.0", "1.0.1"} << "1.0.1"
            << "1.0.0";
        QTest::newRow("a client version after the demo clients")
            << QStringList{"--demo-clients", "DIR", "--client-version", "2.0.0=DIR/1.0.1"}
            << QStringList{"1.0.0", "1.0.1", "2.0.0"} << "2.0.0"
            << "1.0.1";
    }

    void executableServesAndSwitchesClientVersions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, served);
        QFETCH(QString, announced);
        QFETCH(QString, switchTo);
        QTemporaryDir dir;
        QProcess make;
        make.start(QStringLiteral(VELK_SERVICES_SIM),
                   {"--make-clients", dir.path(), "--game", QStringLiteral(VELK_FAKE_GAME)});
        QVERIFY(make.waitForFinished(30000));
        QCOMPARE(make.exitCode(), 0);
        arguments.replaceInStrings(QStringLiteral("DIR"), dir.path());

        QProcess process;
        QString banner;
        const std::time_t startedAt = std::time(nullptr);
        const int port = startProgram(process, arguments, &banner);
        QVERIFY2(port > 0, qPrintable(banner));
        auto client = clientOf(port);
        const QStringList environments{"live", "liveqa", "qa", "dev"};
        for (const QString& environment : environments) {
            QCOMPARE(announcedClient(*client, environment), announced);
        }
        for (const QString& version : served) {
            const QString folder = dir.filePath(version == QStringLiteral("2.0.0") ? "1.0.1" : version);
            const std::string tree = "client-" + version.toStdString();
            const auto list = client->Get("/lists/" + tree + ".txt");
            QCOMPARE(statusOf(list), 200);
            // The program's lists carry the release of its start, good for 30 days.
            const std::optional<velk::sim::ListRelease> release = releaseOf(list->body);
            QVERIFY(release);
            QVERIFY(release->sequence >= startedAt && release->sequence <= std::time(nullptr));
            QCOMPARE(static_cast<long long>(release->expires), release->sequence + 30 * 24 * 60 * 60);
            QCOMPARE(list->body,
                     velk::sim::makePatchList(folder.toStdString(),
                                              "http://127.0.0.1:" + std::to_string(port) + "/files/" + tree,
                                              {}, {.release = release}));
        }
        QVERIFY2(banner.contains(QStringLiteral("--announce-client")), qPrintable(banner));

        // A second start of the program is how a person switches while the first one runs.
        const auto announce = [&](const QString& version) {
            QProcess announcer;
            announcer.start(QStringLiteral(VELK_SERVICES_SIM),
                            {"--port", QString::number(port), "--announce-client", version});
            return announcer.waitForFinished(10000) ? announcer.exitCode() : -1;
        };
        QCOMPARE(announce(switchTo), 0);
        for (const QString& environment : environments) {
            QCOMPARE(announcedClient(*client, environment), switchTo);
        }
        QCOMPARE(announce(QStringLiteral("9.9.9")), 1);
        QCOMPARE(announcedClient(*client, "live"), switchTo);

        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
    }

    void executableCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");

        QTest::newRow("help") << QStringList{"--help"} << 0 << "--launcher-date-304";
        QTest::newRow("unknown option") << QStringList{"--fast"} << 2 << "unknown option";
        QTest::newRow("port not a number") << QStringList{"--port", "x"} << 2 << "--port needs a number";
        QTest::newRow("patch info short of fields")
            << QStringList{"--patch-info", "live=http://127.0.0.1:1/l.txt,1.0.0"} << 2 << "four";
        QTest::newRow("status without code") << QStringList{"--status", "/x"} << 2 << "--status needs";
        QTest::newRow("help names the accounts") << QStringList{"--help"} << 0 << "player01";
        QTest::newRow("account short of fields")
            << QStringList{"--user", "a_user:Pass!word1:7"} << 2 << "--user needs ID:PASSWORD:UID:NICKNAME";
        QTest::newRow("account whose uid is no number")
            << QStringList{"--user", "a_user:Pass!word1:x:Nick"} << 2 << "--user needs a number";
        QTest::newRow("launcher version without a folder")
            << QStringList{"--launcher-version", "1.2.1+37"} << 2 << "VERSION+BUILD=FOLDER";
        QTest::newRow("launcher version without a build")
            << QStringList{"--launcher-version", "1.2.1=/tmp"} << 2 << "VERSION+BUILD=FOLDER";
        QTest::newRow("launcher version that leaves its path")
            << QStringList{"--launcher-version", "../1+2=/tmp"} << 2 << "digits and dots";
        QTest::newRow("login code without a message")
            << QStringList{"--login-code", "F02"} << 2 << "--login-code needs CODE:MESSAGE";
        QTest::newRow("allowed uid that is no number")
            << QStringList{"--allow-uid", "me"} << 2 << "--allow-uid needs a number";
        QTest::newRow("client version without a folder")
            << QStringList{"--client-version", "1.0.0"} << 2 << "--client-version needs VERSION=FOLDER";
        QTest::newRow("client version that leaves its path")
            << QStringList{"--client-version", "../1=/tmp"} << 2 << "digits and dots";
        QTest::newRow("client version whose folder is missing")
            << QStringList{"--client-version", "1.0.0=/nonexistent/velk"} << 2 << "has no folder";
        QTest::newRow("demo clients not written yet")
            << QStringList{"--demo-clients", "/nonexistent/velk"} << 2 << "--make-clients DIR --game PATH";
        QTest::newRow("demo clients without the game")
            << QStringList{"--make-clients", "/tmp/velk-clients"} << 2 << "go together";
        QTest::newRow("announcing a version that leaves its path")
            << QStringList{"--announce-client", "1.0.1&env=qa"} << 2 << "digits and dots";
        QTest::newRow("balance without an amount")
            << QStringList{"--balance", "player01"} << 2 << "--balance needs";
        QTest::newRow("balance with a fraction")
            << QStringList{"--balance", "player01=1.5"} << 2 << "whole number of smallest units";
        QTest::newRow("help names the balance switches") << QStringList{"--help"} << 0 << "--balance-body";
        QTest::newRow("unknown banner mode") << QStringList{"--banners", "none"} << 2 << "--banners needs";
        QTest::newRow("status for no request at all")
            << QStringList{"--status", "/files/t/a.txt=503x0"} << 2 << "--status needs TIMES from 1 on";
        QTest::newRow("drop for a count that is no number")
            << QStringList{"--drop", "/files/t/a.txt=100xtwice"} << 2 << "--drop needs a number";
        QTest::newRow("round trip that is no number")
            << QStringList{"--round-trip", "20ms"} << 2 << "--round-trip needs a number";
        QTest::newRow("help names the range switch") << QStringList{"--help"} << 0 << "--no-range PATH";
        QTest::newRow("maintenance without an environment")
            << QStringList{"--maintenance", "=http://x"} << 2 << "--maintenance needs";
        QTest::newRow("list release that is no number")
            << QStringList{"--list-release", "t=soon"} << 2 << "--list-release needs a number";
        QTest::newRow("list release with an expiry of another form")
            << QStringList{"--list-release", "t=42,2030-01-01"} << 2 << "--list-release needs an expiry";
        QTest::newRow("unknown list signature")
            << QStringList{"--list-signature", "rotten"} << 2 << "rotated or rotated-other-studio";
        QTest::newRow("help names the release switches")
            << QStringList{"--help"} << 0 << "--lists-without-release";
    }

    void executableCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        QProcess process;
        process.start(QStringLiteral(VELK_SERVICES_SIM), arguments);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), exitCode);
        const QString output =
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
        QVERIFY2(output.contains(says), qPrintable(output));
        QVERIFY(output.contains(QStringLiteral("Usage:")));
    }

private:
    QTemporaryDir m_dir;
    fs::path m_tree;
    fs::path m_outside;
    std::optional<Services> m_sim;
    std::unique_ptr<httplib::Client> m_client;
};

QTEST_GUILESS_MAIN(TestServicesSim)
#include "test_services_sim.moc"
