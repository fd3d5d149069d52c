// Login links arrive from a browser or any program that opens a URL: parsing either yields the
// three values or refuses the link, a link taken names a known environment (it becomes part of
// the install folder's name), and the form sent with an error report never carries the token or
// the access key.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include "app/module/auth.h"
#include "app/module/login_link.h"
#include "check.h"

namespace {

// Whether a secret's appearance in the report could only be the secret itself: it holds none of
// the report's punctuation (so it cannot straddle two of its parts) and is part of no other name
// or value that the report shows.
bool standsOut(const QString& secret, const QString& link)
{
    if (secret.isEmpty()) {
        return false;
    }
    for (const QChar c : QStringLiteral("{}:, ")) {
        if (secret.contains(c)) {
            return false;
        }
    }
    for (const auto& [name, value] :
         QUrlQuery(QUrl(link).query(QUrl::FullyEncoded)).queryItems(QUrl::FullyDecoded)) {
        const bool hidden = name == QLatin1String("token") || name == QLatin1String("accessKey");
        if (name.contains(secret) || (!hidden && value.contains(secret))) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    velk::LoginLink::isLoginLink(text);
    const QString report = velk::LoginLink::queryForReport(text);
    velk::LoginLink link;
    try {
        link = velk::LoginLink::parse(text);
    } catch (const std::runtime_error&) {
        return 0;
    }
    FUZZ_CHECK_SAYING(velk::AuthModule::environments().contains(link.environment),
                      "took the environment " + link.environment.toStdString());
    for (const QString& secret : {link.token, link.accessKey}) {
        FUZZ_CHECK_SAYING(!standsOut(secret, text) || !report.contains(secret),
                          report.toStdString() + " shows " + secret.toStdString());
    }
    return 0;
}
