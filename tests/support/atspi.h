#pragma once

#include <optional>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QRect>
#include <QString>

namespace velk::test {

// Reads another program's accessible tree over AT-SPI, as a screen reader does: on the
// accessibility bus that the session bus announces (started by at-spi-bus-launcher).
class AtSpi {
public:
    // AT-SPI's numbers for the roles and states looked for here.
    static constexpr uint kPushButton = 43;
    static constexpr uint kShowing = 25;

    struct Node {
        QString service;
        QString path;
    };

    // False when the session bus at `sessionAddress` announces no accessibility bus.
    bool connect(const QString& sessionAddress)
    {
        QDBusConnection session =
            QDBusConnection::connectToBus(sessionAddress, QStringLiteral("atspi-session"));
        const QDBusMessage reply = session.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return false;
        }
        m_bus = QDBusConnection::connectToBus(reply.arguments().first().toString(), QStringLiteral("atspi"));
        return m_bus.isConnected();
    }

    ~AtSpi()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("atspi"));
        QDBusConnection::disconnectFromBus(QStringLiteral("atspi-session"));
    }

    // The first shown control of the program with process id `pid` that has the role and name.
    std::optional<Node> find(qint64 pid, uint role, const QString& name) const
    {
        const Node desktop{QStringLiteral("org.a11y.atspi.Registry"),
                           QStringLiteral("/org/a11y/atspi/accessible/root")};
        for (const Node& application : childrenOf(desktop)) {
            if (processOf(application.service) != pid) {
                continue;
            }
            QList<Node> pending{application};
            while (!pending.isEmpty()) {
                const Node node = pending.takeLast();
                for (const Node& child : childrenOf(node)) {
                    if (!isShown(child)) {
                        continue;
                    }
                    if (roleOf(child) == role && nameOf(child) == name) {
                        return child;
                    }
                    pending.append(child);
                }
            }
        }
        return std::nullopt;
    }

    // Where the control is on the screen.
    std::optional<QRect> extents(const Node& node) const
    {
        const QDBusMessage reply =
            call(node, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {0u});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return std::nullopt;
        }
        const QDBusArgument box = reply.arguments().first().value<QDBusArgument>();
        int x = 0, y = 0, width = 0, height = 0;
        box.beginStructure();
        box >> x >> y >> width >> height;
        box.endStructure();
        return QRect(x, y, width, height);
    }

    // Presses the control as a screen reader's user does: its action named Press.
    bool press(const Node& node) const
    {
        const QString action = QStringLiteral("org.a11y.atspi.Action");
        const QDBusMessage name = call(node, action, QStringLiteral("GetName"), {0});
        if (name.arguments().isEmpty() || name.arguments().first().toString() != QStringLiteral("Press")) {
            return false;
        }
        const QDBusMessage done = call(node, action, QStringLiteral("DoAction"), {0});
        return !done.arguments().isEmpty() && done.arguments().first().toBool();
    }

private:
    QDBusMessage call(const Node& node, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, 5000);
    }

    QList<Node> childrenOf(const Node& node) const
    {
        const QDBusMessage reply =
            call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        QList<Node> nodes;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return nodes;
        }
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            nodes.append({service, path.path()});
        }
        list.endArray();
        return nodes;
    }

    uint roleOf(const Node& node) const
    {
        const QDBusMessage reply =
            call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRole"));
        return reply.arguments().isEmpty() ? 0 : reply.arguments().first().toUInt();
    }

    QString nameOf(const Node& node) const
    {
        const QDBusMessage reply =
            call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        return reply.arguments().isEmpty()
                   ? QString()
                   : reply.arguments().first().value<QDBusVariant>().variant().toString();
    }

    bool isShown(const Node& node) const
    {
        const QDBusMessage reply =
            call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
        if (reply.arguments().isEmpty()) {
            return false;
        }
        QList<uint> states;
        reply.arguments().first().value<QDBusArgument>() >> states;
        return states.size() > 0 && (states[0] & (1u << kShowing));
    }

    qint64 processOf(const QString& service) const
    {
        const QDBusMessage reply =
            m_bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetConnectionUnixProcessID"))
                       << service);
        return reply.arguments().isEmpty() ? -1 : reply.arguments().first().toLongLong();
    }

    QDBusConnection m_bus{QStringLiteral("atspi")};
};

} // namespace velk::test
