#pragma once

#include <memory>

#include <QObject>

namespace velk {

// Shared by every download: cancelling it aborts all transfers that run with it.
class CancelToken : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return m_cancelled; }
    void cancel();

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

} // namespace velk
