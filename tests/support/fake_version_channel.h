#pragma once

#include <string>
#include <utility>

#include <QString>
#include <QStringList>

#include "app/module/native_channel.h"
#include "channel/channels.h"
#include "channel/local_messenger.h"
#include "channel/method_channel.h"

namespace velk::test {

// The host's end of the version channel in place of the real host, attached to the module for as
// long as it lives. It writes down every call the module makes, "<method> <exeFile>" (or the bare
// method when the call names no program), so that a test sees which game was ended or which
// command started; it answers as the test says, and with success until it says.
class FakeVersionChannel {
public:
    using Answer = channel::MethodChannel::MethodCallHandler;

    FakeVersionChannel()
    {
        NativeChannel::attach(&m_messenger);
        channel::MethodChannel(m_messenger, channel::kVersionChannel)
            .setMethodCallHandler([this](const channel::MethodCall& call, channel::MethodReply& reply) {
                const auto* file = call.argument.find("exeFile");
                QString record = QString::fromStdString(call.method);
                if (file && file->asString()) {
                    record += QLatin1Char(' ') + QString::fromStdString(*file->asString());
                }
                m_calls.append(record);
                if (m_answer) {
                    m_answer(call, reply);
                } else {
                    reply.success();
                }
            });
    }
    // Whatever of the module still runs after the test finds no host rather than this one's remains.
    ~FakeVersionChannel() { NativeChannel::attach(nullptr); }
    FakeVersionChannel(const FakeVersionChannel&) = delete;
    FakeVersionChannel& operator=(const FakeVersionChannel&) = delete;

    void answerWith(Answer answer) { m_answer = std::move(answer); }

    const QStringList& calls() const { return m_calls; }
    void forgetCalls() { m_calls.clear(); }

private:
    channel::LocalMessenger m_messenger;
    QStringList m_calls;
    Answer m_answer;
};

} // namespace velk::test
