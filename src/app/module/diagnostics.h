#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace velk::diagnostics {

// What one service host answered to a small request.
struct HostProbe {
    QString kind;    // "auth API", "patch info", ...
    QString address; // the address asked
    bool reachable = false;
    int status = 0;
    // Until the answer's headers arrived (the whole exchange when the answer was an error).
    qint64 roundTripMs = 0;
    qint64 bytes = 0;
    // Of the whole request, connection included; only for a successful answer with a body.
    std::optional<double> bytesPerSecond;
    // Why it was not reachable.
    QString failure;
};

// The settings file's text with every secret taken out: the value of any key named like a
// password, token, key, secret, seal or credential, and any text that holds a login link, become
// "<removed>"; the other texts pass the log filter. A file that is not a JSON object gives a note
// instead of its content, which could hold anything.
QByteArray cleanSettings(const QByteArray& settings);

// Asks every service host of environment once, all at the same time: the authentication API, the
// patch info and the patch lists it names, the web login, the content host, the chain API, the
// error-report ingest and the live address check. No probe takes longer than timeoutSeconds.
QCoro::Task<std::vector<HostProbe>> probeHosts(QString environment, int timeoutSeconds);

// The probes as the lines of a table a person reads.
QString probeTable(const std::vector<HostProbe>& probes);

// `velk_launcher --diagnose <zip> [--env <environment>]`: collects the logs, the cleaned settings,
// the versions, the platform, the install folder with its free space and the probes of the
// environment's hosts into the zip, and prints the summary (also in the zip as summary.txt). The
// process's exit code: 0 when the zip was written.
QCoro::Task<int> run(QString zipPath, QString environment);

} // namespace velk::diagnostics
