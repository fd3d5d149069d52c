#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

namespace velk::test {

// An error-report envelope read as the ingest reads it: a header line, then items, each a header
// line and exactly `length` bytes of payload followed by a newline (or the end).
struct EnvelopeItem {
    QJsonObject header;
    QByteArray payload;
};

struct ParsedEnvelope {
    QJsonObject header;
    QList<EnvelopeItem> items;

    // The first item of the given type, or none.
    std::optional<EnvelopeItem> item(const QString& type) const
    {
        for (const EnvelopeItem& each : items) {
            if (each.header.value(QStringLiteral("type")).toString() == type) {
                return each;
            }
        }
        return std::nullopt;
    }
};

// Nothing when the framing is broken: a header that is no JSON object, an item without a length,
// or a payload shorter than its length or not followed by a newline.
inline std::optional<ParsedEnvelope> parseEnvelope(const QByteArray& body)
{
    const auto objectAt = [&body](qsizetype& at) -> std::optional<QJsonObject> {
        qsizetype end = body.indexOf('\n', at);
        if (end < 0) {
            end = body.size();
        }
        const QJsonDocument document = QJsonDocument::fromJson(body.mid(at, end - at));
        at = end + 1;
        return document.isObject() ? std::optional(document.object()) : std::nullopt;
    };
    qsizetype at = 0;
    ParsedEnvelope parsed;
    const std::optional<QJsonObject> header = objectAt(at);
    if (!header) {
        return std::nullopt;
    }
    parsed.header = *header;
    while (at < body.size()) {
        const std::optional<QJsonObject> itemHeader = objectAt(at);
        if (!itemHeader || !itemHeader->contains(QStringLiteral("length"))) {
            return std::nullopt;
        }
        const qsizetype length = itemHeader->value(QStringLiteral("length")).toInteger(-1);
        if (length < 0 || at + length > body.size() ||
            (at + length < body.size() && body.at(at + length) != '\n')) {
            return std::nullopt;
        }
        parsed.items.append(EnvelopeItem{*itemHeader, body.mid(at, length)});
        at += length + 1;
    }
    return parsed;
}

} // namespace velk::test
