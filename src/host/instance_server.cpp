#include "host/instance_server.h"

#include <QLocalSocket>
#include <QPointer>

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

#include "host/host_log_categories.h"
#include "platform/native/single_instance.h"

namespace velk {

namespace {
bool isSameUser(QLocalSocket* socket)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                        &length) == 0 &&
           peer.uid == ::getuid();
}

// A second start waits only a short while for the answer, then tells the player that nothing
// happened and closes. A message read after that must not be acted on behind the player's back.
bool senderGaveUp(QLocalSocket* socket)
{
    if (socket->state() != QLocalSocket::ConnectedState) {
        return true;
    }
    char next = 0;
    const ssize_t n = ::recv(static_cast<int>(socket->socketDescriptor()), &next, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}
} // namespace

InstanceServer::InstanceServer(QString windowClass, QObject* parent)
    : QObject(parent)
    , m_windowClass(std::move(windowClass))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

InstanceServer::~InstanceServer() = default;

void InstanceServer::listenAs(const QString& title)
{
    m_server.close();
    const std::string path = native::instanceSocketPath(m_windowClass.toStdString(), title.toStdString());
    if (path.empty()) {
        qCWarning(lcHost) << "no private folder for the instance socket; a second start will not find us";
        return;
    }
    if (native::isInstanceListening(path)) {
        qCInfo(lcHost) << "another launcher already runs as" << title;
        return;
    }
    // Whatever is left there is a socket of a launcher that ended without cleaning up.
    QLocalServer::removeServer(QString::fromStdString(path));
    if (!m_server.listen(QString::fromStdString(path))) {
        qCWarning(lcHost) << "cannot listen for a second start:" << m_server.errorString();
    }
}

void InstanceServer::accept()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isSameUser(socket)) {
            qCWarning(lcHost) << "refused a hand-over from another user";
            socket->abort();
            continue;
        }
        auto buffer = std::make_shared<std::vector<std::uint8_t>>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            const QByteArray bytes = socket->readAll();
            buffer->insert(buffer->end(), bytes.begin(), bytes.end());
            std::size_t needed = 0;
            const auto arguments = native::decodeHandOver(*buffer, needed);
            if (!arguments) {
                if (needed != 0 && (needed > native::kMaxHandOverBytes || buffer->size() >= needed)) {
                    qCWarning(lcHost) << "dropped a malformed hand-over";
                    socket->abort();
                }
                return; // the rest of the message is still on its way
            }
            if (senderGaveUp(socket)) {
                qCInfo(lcHost) << "dropped a hand-over whose sender gave up waiting";
                socket->abort();
                return;
            }
            QStringList list;
            for (const std::string& argument : *arguments) {
                list.append(QString::fromStdString(argument));
            }
            qCInfo(lcHost).noquote() << "hand-over received:" << list.size() << "argument(s)";
            const QPointer<QLocalSocket> guard(socket);
            emit argumentsReceived(list);
            if (guard) {
                const char ack = static_cast<char>(native::kHandOverAck);
                socket->write(&ack, 1);
                socket->disconnectFromServer();
            }
        });
    }
}

} // namespace velk
