#include "platform/link_source.h"

namespace velk {

namespace {
LinkSource* g_current = nullptr;
}

LinkSource::LinkSource(std::optional<QString> startLink, QObject* parent)
    : QObject(parent)
    , m_startLink(std::move(startLink))
{
    g_current = this;
}

LinkSource::~LinkSource()
{
    if (g_current == this) {
        g_current = nullptr;
    }
}

LinkSource* LinkSource::current()
{
    return g_current;
}

void LinkSource::deliver(const QString& link)
{
    emit linkReceived(link);
}

} // namespace velk
