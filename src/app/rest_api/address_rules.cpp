/*
 * Sorts addresses by scheme and host, and finds or escapes control characters in text. The checks
 * build on each other: requireTrustedSource parses the address and asks isTrustedSource, which
 * first needs isSpokenScheme to hold and then accepts https for any host, or http when
 * isLoopbackHost knows the host. Both hasControlCharacter overloads and printable share isControl,
 * so what is detected and what is escaped stay the same set.
 */
#include "app/rest_api/address_rules.h"

#include <algorithm>
#include <stdexcept>

#include <QStringList>

namespace velk {

namespace {

bool isControl(char16_t c)
{
    return c < 0x20 || c == 0x7f;
}

// Four decimal parts from 0 to 255, nothing else: the only IPv4 form that QUrl hands back as a host.
bool isLoopbackV4(QStringView host)
{
    const auto parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return false;
    }
    int first = -1;
    // Leading zeros pass, and the length limit keeps value at 999 or less before the range check,
    // so it cannot overflow.
    for (const QStringView part : parts) {
        if (part.isEmpty() || part.size() > 3) {
            return false;
        }
        int value = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return false;
            }
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255) {
            return false;
        }
        if (first < 0) {
            first = value;
        }
    }
    return first == 127;
}

} // namespace

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // QUrl gives IPv6 hosts in their shortest form, without brackets.
    if (host == QLatin1String("::1")) {
        return true;
    }
    if (host.startsWith(QLatin1String("::ffff:"), Qt::CaseInsensitive)) {
        return isLoopbackV4(QStringView(host).mid(7));
    }
    return isLoopbackV4(host);
}

bool isSpokenScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

bool isTrustedSource(const QUrl& url)
{
    if (!isSpokenScheme(url)) {
        return false;
    }
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ||
           isLoopbackHost(url.host());
}

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isControl(c.unicode()); });
}

bool hasControlCharacter(const QByteArray& text)
{
    // Bytes from 0x80 up, as in UTF-8 sequences, keep their value through the cast and do not
    // count as control characters.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

QString printable(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (isControl(c.unicode())) {
            // A line feed becomes \x0a. A backslash already in the text is left alone, so the
            // result cannot be turned back reliably.
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

void requireTrustedSource(const QString& address)
{
    if (!isTrustedSource(QUrl(address))) {
        throw std::runtime_error(("program files must come over https: " + printable(address)).toStdString());
    }
}

} // namespace velk
