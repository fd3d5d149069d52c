#include "app/module/diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTimer>

#include "app/module/download_settings.h"
#include "app/module/sentry_client.h"
#include "app/module/url_scheme.h"
#include "app/rest_api/api_path.h"
#include "app/rest_api/cancel_token.h"
#include "app/rest_api/http_client.h"
#include "platform/error_sink.h"
#include "platform/log_file.h"
#include "platform/settings_store.h"
#include "platform/zip_writer.h"
#include "velk_build_settings.h"
#include "velk_service_hosts.h"

namespace velk::diagnostics {

namespace {

constexpr auto kRemoved = QLatin1StringView("<removed>");
// Enough of an answer to read a patch info from; the rest is only counted.
constexpr qsizetype kBodyKept = 1024 * 1024;

QJsonValue clean(const QJsonValue& value)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            it.value() = logs::isSecretName(it.key()) ? QJsonValue(kRemoved) : clean(it.value());
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it) {
            *it = clean(*it);
        }
        return array;
    }
    if (value.isString()) {
        const QString text = value.toString();
        if (text.contains(QLatin1String(kUrlScheme) + QLatin1Char(':'), Qt::CaseInsensitive)) {
            return QJsonValue(kRemoved);
        }
        return logs::redact(text);
    }
    return value;
}

QString dataSize(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1);
}

QString failureText(const HttpResult& result)
{
    switch (result.failure) {
    case TransferFailure::connectionError:
        return QStringLiteral("no connection");
    case TransferFailure::connectionTimeout:
    case TransferFailure::receiveTimeout:
        return QStringLiteral("no answer in time");
    case TransferFailure::badCertificate:
        return QStringLiteral("secure connection refused");
    case TransferFailure::refused:
        return QStringLiteral("refused by the launcher");
    default:
        return QStringLiteral("failed");
    }
}

QCoro::Task<HostProbe> probe(QString kind, QString address, int timeoutSeconds, QByteArray* body = nullptr)
{
    HostProbe result;
    result.kind = kind;
    result.address = address;
    if (address.isEmpty()) {
        result.failure = QStringLiteral("no address in this build");
        co_return result;
    }

    // One deadline for the whole request: a host that takes the connection and then says nothing
    // must not hold the player's diagnosis up.
    auto cancel = std::make_shared<CancelToken>();
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, cancel.get(), &CancelToken::cancel);
    deadline.start(timeoutSeconds * 1000);

    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> headersAt;
    qint64 counted = 0;
    QByteArray kept;
    HttpRequest request;
    request.url = address.toUtf8();
    request.cancelToken = cancel;
    request.stallSeconds = timeoutSeconds;
    request.bodyStart = [&](int, const HttpHeaders&) {
        headersAt = clock.elapsed();
        return true;
    };
    request.write = [&](const char* data, std::size_t size) {
        counted += static_cast<qint64>(size);
        if (kept.size() < kBodyKept) {
            kept.append(data, static_cast<qsizetype>(
                                  std::min(size, static_cast<std::size_t>(kBodyKept - kept.size()))));
        }
        return HttpRequest::Take::taken;
    };
    const HttpResult answer = co_await HttpClient::instance().send(std::move(request));
    const qint64 elapsed = std::max<qint64>(clock.elapsed(), 1);
    deadline.stop();

    switch (answer.outcome) {
    case HttpResult::Outcome::completed:
        result.reachable = true;
        result.status = answer.status;
        result.roundTripMs = headersAt.value_or(elapsed);
        if (headersAt) {
            result.bytes = counted;
            if (counted > 0) {
                result.bytesPerSecond = static_cast<double>(counted) * 1000.0 / static_cast<double>(elapsed);
            }
            if (body) {
                *body = kept;
            }
        } else {
            result.bytes = answer.body.size();
        }
        break;
    case HttpResult::Outcome::cancelled:
        result.failure = QStringLiteral("no answer within %1 s").arg(timeoutSeconds);
        break;
    case HttpResult::Outcome::failed:
        result.failure = failureText(answer);
        if (!answer.errorText.isEmpty()) {
            result.failure += QStringLiteral(": ") + logs::redact(answer.errorText);
        }
        break;
    }
    co_return result;
}

// The patch lists the patch info names, launcher first.
std::vector<std::pair<QString, QString>> patchLists(const QByteArray& patchInfo)
{
    const QJsonObject body = QJsonDocument::fromJson(patchInfo).object();
    const QJsonValue data = body.value(QStringLiteral("data"));
    const QJsonObject info = (data.isObject() ? data : body.value(QStringLiteral("result"))).toObject();
    return {{QStringLiteral("launcher patch list"),
             info.value(QStringLiteral("launcher")).toObject().value(QStringLiteral("patchFile")).toString()},
            {QStringLiteral("client patch list"),
             info.value(QStringLiteral("client")).toObject().value(QStringLiteral("patchFile")).toString()}};
}

QString errorReportAddress()
{
    const auto dsn = Dsn::parse(ApiPath::buildAddress(QString::fromUtf8(build::kErrorReportDsn)));
    // The envelope address names no key: the key travels in a header.
    return dsn ? dsn->envelopeUrl() : QString();
}

QString proxyText(const ProxySetting& proxy)
{
    switch (proxy.kind) {
    case ProxySetting::Kind::system: {
        const QString fromEnvironment =
            qEnvironmentVariable("https_proxy", qEnvironmentVariable("HTTPS_PROXY"));
        return fromEnvironment.isEmpty() ? QStringLiteral("system (none set)")
                                         : QStringLiteral("system: ") + logs::redact(fromEnvironment);
    }
    case ProxySetting::Kind::direct:
        return QStringLiteral("none (direct)");
    default:
        return proxy.address() + (proxy.user.isEmpty() ? QString() : QStringLiteral(" with a user name"));
    }
}

// The volume that holds path, or would hold it: the folder may not be made yet.
QString spaceText(const QString& path)
{
    QFileInfo existing(path);
    while (!existing.exists() && !existing.isRoot() &&
           existing.absoluteFilePath() != existing.absolutePath()) {
        existing = QFileInfo(existing.absolutePath());
    }
    const QStorageInfo volume(existing.absoluteFilePath());
    if (!volume.isValid()) {
        return QStringLiteral("free space unknown");
    }
    return QStringLiteral("%1 free of %2 on %3")
        .arg(dataSize(volume.bytesAvailable()), dataSize(volume.bytesTotal()),
             QDir::toNativeSeparators(volume.rootPath()));
}

} // namespace

QByteArray cleanSettings(const QByteArray& settings)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(settings, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return QJsonDocument(QJsonObject{{QStringLiteral("note"),
                                          QStringLiteral("the settings file is not a JSON object; its "
                                                         "content is left out")}})
            .toJson();
    }
    return QJsonDocument(clean(document.object()).toObject()).toJson();
}

QCoro::Task<std::vector<HostProbe>> probeHosts(QString environment, int timeoutSeconds)
{
    // Every task runs from its start; the awaits below only collect them.
    QByteArray patchInfo;
    QCoro::Task<HostProbe> patch =
        probe(QStringLiteral("patch info"), ApiPath::patchApi(environment), timeoutSeconds, &patchInfo);
    const std::vector<std::pair<QString, QString>> hosts{
        {QStringLiteral("auth API"), ApiPath::bannerApi(environment)},
        {QStringLiteral("web login"),
         ApiPath::loginUrlByEnv(environment, QStringLiteral("/launcher?type=google"))},
        {QStringLiteral("content"), ApiPath::clientStateFile()},
        {QStringLiteral("content image"), ApiPath::inspectBannerImage()},
        {QStringLiteral("chain API"), ApiPath::chainUrlByEnv(environment)},
        {QStringLiteral("error report"), errorReportAddress()},
        {QStringLiteral("address check"), ApiPath::ipCheckApi()},
    };
    std::vector<QCoro::Task<HostProbe>> others;
    for (const auto& [kind, address] : hosts) {
        others.push_back(probe(kind, address, timeoutSeconds));
    }

    std::vector<HostProbe> probes;
    HostProbe patchProbe = co_await std::move(patch);
    probes.push_back(std::move(patchProbe));
    std::vector<QCoro::Task<HostProbe>> lists;
    for (const auto& [kind, address] : patchLists(patchInfo)) {
        lists.push_back(probe(kind, address, timeoutSeconds));
    }
    for (auto& task : lists) {
        HostProbe listProbe = co_await std::move(task);
        if (listProbe.address.isEmpty()) {
            listProbe.failure = probes.front().reachable
                                    ? QStringLiteral("the patch info names none")
                                    : QStringLiteral("unknown: the patch info did not answer");
        }
        probes.push_back(std::move(listProbe));
    }
    for (auto& task : others) {
        HostProbe hostProbe = co_await std::move(task);
        probes.push_back(std::move(hostProbe));
    }
    // The authentication API first: the other hosts matter only once a player can log in.
    std::stable_partition(probes.begin(), probes.end(),
                          [](const HostProbe& p) { return p.kind == QLatin1String("auth API"); });
    co_return probes;
}

QString probeTable(const std::vector<HostProbe>& probes)
{
    QString table;
    for (const HostProbe& p : probes) {
        QString result;
        if (p.reachable) {
            result = QStringLiteral("HTTP %1, %2 ms").arg(p.status).arg(p.roundTripMs);
            if (p.bytesPerSecond) {
                result += QStringLiteral(", %1 in %2/s")
                              .arg(dataSize(p.bytes), dataSize(qRound64(*p.bytesPerSecond)));
            }
        } else if (p.address.isEmpty()) {
            result = QStringLiteral("not probed (%1)").arg(p.failure);
        } else {
            result = QStringLiteral("unreachable (%1)").arg(p.failure);
        }
        table +=
            QStringLiteral("  %1 %2\n      %3\n").arg(p.kind + QLatin1Char(':'), -20).arg(result, p.address);
    }
    return table;
}

QCoro::Task<int> run(QString zipPath, QString environment)
{
    const QDateTime started = QDateTime::currentDateTimeUtc();
    std::vector<zip::Entry> entries;

    // The settings, as this user's launcher reads them, without a secret.
    const QString settingsPath = SettingsStore::defaultPath();
    QString settingsLine;
    QJsonObject settings;
    QFile settingsFile(settingsPath);
    if (settingsFile.open(QIODevice::ReadOnly)) {
        const QByteArray raw = settingsFile.readAll();
        settings = QJsonDocument::fromJson(raw).object();
        entries.push_back({QStringLiteral("settings.json"), cleanSettings(raw)});
        settingsLine = settingsPath;
    } else {
        settingsLine = settingsPath + QStringLiteral(" (none)");
    }

    // The player's proxy and speed limit apply to the probes as to every transfer.
    try {
        co_await DownloadSettingsModule::load();
    } catch (...) {
        errors::report(std::current_exception(), QStringLiteral("reading the download settings:"));
    }

    const QString logFolder =
        logs::logFolder(QString::fromUtf8(build::kCompanyName), QString::fromUtf8(build::kProductName));
    qint64 logBytes = 0;
    const QStringList logFiles = logs::LogFile::files(logFolder);
    for (const QString& path : logFiles) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        // Lines from before the filter existed get it now.
        const QByteArray text = logs::redact(QString::fromUtf8(file.readAll())).toUtf8();
        logBytes += text.size();
        entries.push_back(
            {QStringLiteral("logs/") + QFileInfo(path).fileName(), text, QFileInfo(path).lastModified()});
    }

    const std::vector<HostProbe> probes = co_await probeHosts(environment, 5);

    const QString installRoot =
        settings.value(SettingsStore::kKeyPrefix + QStringLiteral("string_download_path")).toString();
    const QString launcherFolder = QCoreApplication::applicationDirPath();
    QString summary;
    summary += QStringLiteral("%1 diagnostics, %2\n\n")
                   .arg(QString::fromUtf8(build::kProductName), started.toString(Qt::ISODate));
    summary += QStringLiteral("Launcher:     %1\n").arg(QString::fromUtf8(build::kProductVersion));
    summary += QStringLiteral("Qt:           %1 (built with %2)\n")
                   .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR));
    summary += QStringLiteral("HTTP:         %1\n").arg(HttpClient::libraryVersion());
    summary += QStringLiteral("OS:           %1, %2 %3\n")
                   .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion());
    summary += QStringLiteral("Platform:     %1, %2\n")
                   .arg(QSysInfo::currentCpuArchitecture(), QSysInfo::buildAbi());
    summary += QStringLiteral("Launcher at:  %1 (%2)\n")
                   .arg(QDir::toNativeSeparators(launcherFolder), spaceText(launcherFolder));
    summary += installRoot.isEmpty()
                   ? QStringLiteral("Install root: not chosen yet\n")
                   : QStringLiteral("Install root: %1 (%2)\n")
                         .arg(QDir::toNativeSeparators(installRoot), spaceText(installRoot));
    summary += QStringLiteral("Settings:     %1\n").arg(QDir::toNativeSeparators(settingsLine));
    summary +=
        QStringLiteral("Logs:         %1 (%2 %3, %4)\n")
            .arg(QDir::toNativeSeparators(logFolder))
            .arg(logFiles.size())
            .arg(logFiles.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"), dataSize(logBytes));
    summary += QStringLiteral("Proxy:        %1\n").arg(proxyText(HttpClient::instance().proxy()));
    const qint64 limit = HttpClient::instance().rateLimit();
    summary += QStringLiteral("Speed limit:  %1\n")
                   .arg(limit > 0 ? dataSize(limit) + QStringLiteral("/s") : QStringLiteral("none"));
    const auto reachable =
        std::count_if(probes.begin(), probes.end(), [](const HostProbe& p) { return p.reachable; });
    summary += QStringLiteral("\nService hosts of the environment \"%1\" (%2 of %3 reachable):\n")
                   .arg(environment)
                   .arg(reachable)
                   .arg(probes.size());
    summary += probeTable(probes);
    entries.insert(entries.begin(), zip::Entry{QStringLiteral("summary.txt"), summary.toUtf8()});

    const std::optional<QByteArray> archive = zip::archive(entries);
    QSaveFile out(zipPath);
    if (!archive || !QDir().mkpath(QFileInfo(zipPath).absolutePath()) || !out.open(QIODevice::WriteOnly) ||
        out.write(*archive) != archive->size() || !out.commit()) {
        std::fprintf(stdout, "%s", summary.toLocal8Bit().constData());
        std::fprintf(
            stderr, "\nCould not write %s: %s\n", qPrintable(QDir::toNativeSeparators(zipPath)),
            qPrintable(archive ? out.errorString() : QStringLiteral("the logs are too big for a zip")));
        co_return 1;
    }
    std::fprintf(stdout, "%s\nWritten to %s: attach it to your support ticket.\n",
                 summary.toLocal8Bit().constData(),
                 qPrintable(QDir::toNativeSeparators(QFileInfo(zipPath).absoluteFilePath())));
    std::fflush(stdout);
    co_return 0;
}

} // namespace velk::diagnostics
