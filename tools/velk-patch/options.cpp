/*
 * Turns the text of command-line options into checked values and answers an empty optional for
 * whatever it refuses, leaving the wording of the error to the caller. Sizes and rates share one
 * grammar: the list cap goes through the rate parser first and is then held to a narrower range.
 * Nothing carries over from one call to the next.
 */
#include "options.h"

#include <cmath>

#include <QRegularExpression>
#include <QUrl>

#include "app/patch/patch_list.h"

namespace velk::patch_tool {

std::optional<qint64> parseRate(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)([kKmMgGtT]?)$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    double bytes = match.captured(1).toDouble();
    // An empty suffix is found at index 0, just like K, so the loop also checks that there is one:
    // "2" stays 2, while "1.5K" gets power 1 and becomes 1536.
    const qsizetype power = QStringLiteral("KMGT").indexOf(match.captured(2).toUpper()) + 1;
    for (qsizetype i = 0; i < power && !match.captured(2).isEmpty(); ++i) {
        bytes *= 1024;
    }
    // Beyond any line and beyond what the budget counts in.
    if (!std::isfinite(bytes) || bytes > 1e15) {
        return std::nullopt;
    }
    return static_cast<qint64>(std::llround(bytes));
}

std::optional<qint64> parseListCap(const QString& text)
{
    const std::optional<qint64> bytes = parseRate(text);
    // Zero passes as a rate but not as a cap, and "0.4" rounds to zero.
    return bytes && *bytes > 0 && *bytes <= PatchList::kLargestList ? bytes : std::nullopt;
}

std::optional<int> parseJobs(const QString& text)
{
    bool ok = false;
    const int jobs = text.trimmed().toInt(&ok);
    if (!ok || jobs < 1 || jobs > 8) {
        return std::nullopt;
    }
    return jobs;
}

std::optional<ProxySetting> parseProxy(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    ProxySetting proxy;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        proxy.kind = ProxySetting::Kind::http;
    } else if (scheme == QLatin1String("https")) {
        proxy.kind = ProxySetting::Kind::https;
    } else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
        proxy.kind = ProxySetting::Kind::socks5;
    } else {
        return std::nullopt;
    }
    proxy.host = url.host();
    // A missing port becomes 1080 whatever the scheme, so the check below catches a written 0.
    proxy.port = url.port(1080);
    if (proxy.port < 1) {
        return std::nullopt;
    }
    // Percent escapes are resolved here: %40 in a password arrives as @.
    proxy.user = url.userName(QUrl::FullyDecoded);
    proxy.password = url.password(QUrl::FullyDecoded);
    return proxy;
}

} // namespace velk::patch_tool
