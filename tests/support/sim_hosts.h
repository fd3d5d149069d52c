#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTest>

#include "app/module/sentry_client.h"
#include "app/rest_api/api_path.h"
#include "sim/services.h"

namespace velk::test {

// Points every service address of the launcher at the local services of a test.
inline void useServices(const sim::Services& services)
{
    ServiceHosts hosts = ApiPath::hosts();
    hosts.authLive = QString::fromStdString(services.authUrl("live"));
    hosts.authLiveQa = QString::fromStdString(services.authUrl("liveqa"));
    hosts.authQa = QString::fromStdString(services.authUrl("qa"));
    hosts.webLive = QString::fromStdString(services.webLoginUrl("live"));
    hosts.webLiveQa = QString::fromStdString(services.webLoginUrl("liveqa"));
    hosts.webQa = QString::fromStdString(services.webLoginUrl("qa"));
    hosts.webDev = QString::fromStdString(services.webLoginUrl("dev"));
    hosts.chainLive = QString::fromStdString(services.chainUrl("live"));
    hosts.chainTest = QString::fromStdString(services.chainUrl("test"));
    hosts.content = QString::fromStdString(services.contentUrl());
    ApiPath::setHosts(hosts);
}

// Starts the local services of a test, points every address at them and sends the error reports
// to their ingest, under the project given.
inline void startServices(sim::Services& services, const char* project)
{
    services.start();
    useServices(services);
    SentryClient::instance().init(
        QString::fromStdString(services.sentryDsn("0123456789abcdef0123456789abcdef", project)));
}

// What one test left behind in the services goes: no fault switched on, no request or error report
// recorded.
inline void resetServices(sim::Services& services)
{
    services.faults().clear();
    services.clearRequests();
    services.clearEnvelopes();
}

// The ways a signed patch list is served wrong that the services can switch on for every list, by
// the names the tests' tables use: "bad" (a flipped bit), "missing" (404), "other studio" (another
// key's signature), "statement by another studio" (signed by a new key that a statement of another
// studio's key names) and "no hashes" (signed, but its entries name no content).
inline void tamperWithLists(sim::Services& services, const QString& tampering)
{
    if (tampering == QLatin1String("bad")) {
        services.faults().setListSignature(sim::ListSignature::bad);
    } else if (tampering == QLatin1String("missing")) {
        services.faults().setListSignature(sim::ListSignature::missing);
    } else if (tampering == QLatin1String("other studio")) {
        services.faults().setListSignature(sim::ListSignature::otherStudio);
    } else if (tampering == QLatin1String("statement by another studio")) {
        services.faults().setListSignature(sim::ListSignature::rotatedByOtherStudio);
    } else if (tampering == QLatin1String("no hashes")) {
        services.faults().setListsWithoutHashes(true);
    } else {
        qFatal("no such tampering: %s", qPrintable(tampering));
    }
}

// The columns "tampering" (a name tamperWithLists takes) and "report" (what the report of the refusal
// says), with a row for each way the services tamper with every list.
inline void addListTamperingRows()
{
    QTest::addColumn<QString>("tampering");
    QTest::addColumn<QString>("report");
    QTest::newRow("bad signature") << "bad"
                                   << "signature is not the studio's";
    QTest::newRow("no signature") << "missing"
                                  << "the server answered 404";
    QTest::newRow("another studio's key") << "other studio"
                                          << "signature is not the studio's";
    QTest::newRow("a new key named by another studio's key")
        << "statement by another studio"
        << "key statement 1 is not signed by the key trusted before it";
    QTest::newRow("a file without its hash") << "no hashes"
                                             << "names no content hash";
}

// The event of every error report that reached the services' ingest, in arrival order: its
// exception's value (the report text) under "exception", the stack trace under "extra".
inline QList<QJsonObject> reportedEvents(const sim::Services& services)
{
    QList<QJsonObject> events;
    for (const sim::Envelope& envelope : services.envelopes()) {
        const QList<QByteArray> lines = QByteArray::fromStdString(envelope.body).split('\n');
        events.append(QJsonDocument::fromJson(lines.value(2)).object());
    }
    return events;
}

inline QString reportText(const QJsonObject& event)
{
    return event[QStringLiteral("exception")][QStringLiteral("values")][0][QStringLiteral("value")]
        .toString();
}

inline QString reportStack(const QJsonObject& event)
{
    return event[QStringLiteral("extra")][QStringLiteral("stackTrace")].toString();
}

// The events of the reports whose text contains fragment.
inline QList<QJsonObject> reportsContaining(const sim::Services& services, const QString& fragment)
{
    QList<QJsonObject> found;
    for (const QJsonObject& event : reportedEvents(services)) {
        if (reportText(event).contains(fragment)) {
            found.append(event);
        }
    }
    return found;
}

} // namespace velk::test
