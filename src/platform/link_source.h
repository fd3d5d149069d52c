#pragma once

#include <optional>

#include <QObject>
#include <QString>

namespace velk {

// The links the launcher is given: the one it was started with, and every later one that a
// second start hands over while this launcher runs.
class LinkSource : public QObject {
    Q_OBJECT
public:
    explicit LinkSource(std::optional<QString> startLink, QObject* parent = nullptr);
    ~LinkSource() override;

    // The one of this process, once the host has made it.
    static LinkSource* current();

    std::optional<QString> startLink() const { return m_startLink; }

    // A later link arrived (from the host's hand-over).
    void deliver(const QString& link);

signals:
    void linkReceived(const QString& link);

private:
    std::optional<QString> m_startLink;
};

} // namespace velk
