#pragma once

#include <QLocalServer>
#include <QStringList>

namespace velk {

// Makes this launcher findable by a second start of the same version: it listens under the
// window's title, takes the arguments handed over, and answers once it has them. Only processes
// of the same user get through.
class InstanceServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(QString windowClass, QObject* parent = nullptr);
    ~InstanceServer() override;

    // Listens under title from now on (and no longer under the previous one). Another running
    // launcher with the same title keeps it; this one then stays unfindable.
    void listenAs(const QString& title);
    bool isListening() const { return m_server.isListening(); }
    QString socketPath() const { return m_server.fullServerName(); }

signals:
    void argumentsReceived(const QStringList& arguments);

private:
    void accept();

    QString m_windowClass;
    QLocalServer m_server;
};

} // namespace velk
