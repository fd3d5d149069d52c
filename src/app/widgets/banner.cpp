#include "app/widgets/banner.h"

#include <QJsonArray>

#include "app/module/common_method.h"
#include "platform/task.h"

namespace velk::banner {

BannerList listOf(const QJsonValue& value)
{
    BannerList banners;
    for (const QJsonValue& entry : value.toArray()) {
        if (entry.isObject()) {
            banners.append(entry.toObject());
        }
    }
    return banners;
}

std::optional<QString> textOf(const Banner& banner, const char* key)
{
    const QJsonValue value = banner.value(QLatin1String(key));
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

void open(const Banner& banner)
{
    startTask(CommonMethodModule::openUrl(textOf(banner, "linkUrl")),
              QStringLiteral("opening a banner's link"));
}

} // namespace velk::banner
