#pragma once

#include <QString>
#include <QUrl>

namespace velk {

// Which addresses the launcher talks to, and which it takes program files from.

// Whether host names this machine: an IPv4 address in 127.0.0.0/8 (four decimal parts), the IPv6
// loopback (also IPv4-mapped), or exactly "localhost". Names that merely look like it
// ("127.evil.example", "localhost.example") are not.
bool isLoopbackHost(const QString& host);

// Whether the HTTP layer speaks this address's scheme at all: http and https only.
bool isSpokenScheme(const QUrl& url);

// Program files (the launcher's, the game's) and their lists come only over https; plain http only
// from this machine, where the local services run.
bool isTrustedSource(const QUrl& url);

// Whether text carries a character that must never reach a header or a command line: ASCII control
// characters (CR, LF, NUL, tab, …) and DEL.
bool hasControlCharacter(const QString& text);
bool hasControlCharacter(const QByteArray& text);

// text with those characters written as \xNN: for reports and terminals, never raw.
QString printable(const QString& text);

// isTrustedSource as a check: throws std::runtime_error for any other address.
void requireTrustedSource(const QString& address);

} // namespace velk
