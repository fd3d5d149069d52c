#include "host/version_channel.h"

#include "channel/channels.h"
#include "host/host_log_categories.h"

namespace velk {

namespace {

const native::VersionOperations& operations()
{
    static const native::VersionOperations ops =
        native::platformVersionOperations([](const std::string& why) {
            qCWarning(lcHost).noquote() << "bad channel argument:" << QString::fromStdString(why);
        });
    return ops;
}

} // namespace

VersionChannel::VersionChannel(channel::BinaryMessenger& messenger)
    : m_channel(messenger, channel::kVersionChannel)
{
    m_channel.setMethodCallHandler(&VersionChannel::handle);
}

void VersionChannel::handle(const channel::MethodCall& call, channel::MethodReply& reply)
{
    native::handleVersionCall(operations(), call, reply);
}

} // namespace velk
