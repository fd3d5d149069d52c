#pragma once

#include <optional>

#include "app/main.h"
#include "app/module/native_channel.h"
#include "channel/local_messenger.h"
#include "host/host_window.h"
#include "host/version_channel.h"
#include "platform/link_source.h"

namespace velk::test {

// The host's parts as the launcher puts them together, for starting the module in a test.
struct TestHost {
    explicit TestHost(QSize size = QSize(1280, 720), std::optional<QString> startLink = std::nullopt)
        : links(std::move(startLink))
    {
        window.Open(QStringLiteral("VELK"), QPoint(10, 10), size);
    }
    // The module outlives no host: whatever of it still runs later finds no channel (as a
    // launcher without a host would) rather than this one's remains.
    ~TestHost() { NativeChannel::attach(nullptr); }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    HostServices services() { return HostServices{window, messenger, links}; }

    HostWindow window;
    channel::LocalMessenger messenger;
    VersionChannel versionChannel{messenger};
    LinkSource links;
};

} // namespace velk::test
