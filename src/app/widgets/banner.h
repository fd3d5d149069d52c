#pragma once

#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace velk {

// A banner as the service sends it: "imgUrl", "linkUrl" and, for cards, "title".
using Banner = QJsonObject;
using BannerList = QList<Banner>;

namespace banner {

// The objects of a JSON list; anything else in it, or a value that is no list, gives nothing.
BannerList listOf(const QJsonValue& value);
// A member that is text, or absent.
std::optional<QString> textOf(const Banner& banner, const char* key);
// Opens the banner's link, when it has one, without waiting.
void open(const Banner& banner);

} // namespace banner
} // namespace velk
