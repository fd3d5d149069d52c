#include "host/first_frame.h"

#include <utility>

#include <QTimer>

#include "host/host_log_categories.h"

namespace velk {

FirstFrame::FirstFrame(QObject* owner, std::function<void()> draw, std::function<bool()> hasContent)
    : m_owner(owner)
    , m_draw(std::move(draw))
    , m_hasContent(std::move(hasContent))
{
}

void FirstFrame::after(std::function<void()> action)
{
    if (m_drawn) {
        action();
        return;
    }
    m_actions.push_back(std::move(action));
    schedule();
}

void FirstFrame::schedule()
{
    if (m_drawn || m_scheduled || !m_hasContent()) {
        return;
    }
    m_scheduled = true;
    // After the events already queued, so that the content has settled its layout.
    QTimer::singleShot(0, m_owner, [this] { draw(); });
}

void FirstFrame::draw()
{
    m_draw();
    m_drawn = true;
    qCDebug(lcHost) << "first frame drawn";
    for (auto& action : std::exchange(m_actions, {})) {
        action();
    }
}

} // namespace velk
