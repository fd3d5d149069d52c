#pragma once

#include <functional>
#include <vector>

#include <QObject>

namespace velk {

// A window's first frame: the window stays hidden until its content has been drawn completely
// once (offscreen), and whatever waits for that runs right after. Shared by the hosts of every
// platform; each says how its content is drawn.
class FirstFrame {
public:
    // draw paints the content once; hasContent tells whether there is any to paint yet.
    FirstFrame(QObject* owner, std::function<void()> draw, std::function<bool()> hasContent);

    // Runs action after the first frame, or now when it has been drawn.
    void after(std::function<void()> action);
    // Draws it soon when there is content and it has not been drawn.
    void schedule();
    // The window goes: nothing waits any more.
    void clear() { m_actions.clear(); }
    bool isDrawn() const { return m_drawn; }

private:
    void draw();

    QObject* m_owner;
    std::function<void()> m_draw;
    std::function<bool()> m_hasContent;
    std::vector<std::function<void()>> m_actions;
    bool m_drawn = false;
    bool m_scheduled = false;
};

} // namespace velk
