#pragma once

#include <chrono>

#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <QWidget>

#include "app/widgets/banner.h"


namespace velk {

class CustomButton;
class IconLabel;

// Pages side by side, one in view, moved by sliding. Endless: after the last page comes the first
// again, in either direction. Owns its pages. It paints its whole box itself (the panel's colour
// where no picture covers it), so that a frame of a slide repaints nothing behind it.
class BannerCarousel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal position READ position WRITE setPosition)
public:
    explicit BannerCarousel(QWidget* parent = nullptr);

    // A slide is drawn at about 17 frames a second. Every frame wakes the launcher and the display
    // about four times: at the screen's 60, a slide every 3 seconds alone kept a launcher that
    // stands on the desktop for hours at 65 wakeups a second, at 20 frames it was 21, at 17 it is
    // 18; a picture crossing its box in 800 ms still moves in even steps.
    static constexpr std::chrono::milliseconds kSlideFrame{60};

    // Shows `pages` from `index`; the previous pages are deleted.
    void setPages(QList<QWidget*> pages, int index, bool endless);
    int count() const { return static_cast<int>(m_pages.size()); }
    int currentIndex() const { return m_index; }
    const QList<QWidget*>& pages() const { return m_pages; }

    // In pages from the first; between two whole numbers while sliding.
    qreal position() const { return m_position; }
    void setPosition(qreal position);

    // Slides `pages` forward (backward when negative); without wrap-around it stops at the ends.
    void slideBy(int pages);
    void slideTo(int index);
    bool isSliding() const;

    // Advances by one page every interval, except while the pointer is pressed on the carousel,
    // the keyboard focus is on it or it is hidden (the window in the tray, or minimised).
    // Dragged with the pointer, the pages follow it; let go, they settle on the nearest page, or on
    // the next one in the drag's direction once dragged past a third of the width.
    void setAutoPlay(bool on);
    bool isAutoPlaying() const { return m_autoTimer.isActive(); }
    void setTiming(std::chrono::milliseconds interval, std::chrono::milliseconds slide);

signals:
    void pageChanged(int index);
    void pageClicked(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    void slideToPosition(qreal target);
    void stopSlide();
    void slideFrame();
    // Runs the advance when it is on and neither a press nor the keyboard holds the pages.
    void resumeAutoPlay();

    QList<QWidget*> m_pages;
    // Lightens the page in view while the carousel has the keyboard focus.
    QWidget* m_focusMark = nullptr;
    qreal m_position = 0;
    int m_index = 0;
    bool m_endless = false;
    bool m_autoPlay = false;
    bool m_pressed = false;
    // The keyboard brought the focus here; a screen reader is reading the page in view.
    bool m_keyboardFocus = false;
    bool m_dragging = false;
    // Shown on the screen; a minimised window's widgets stay visible but are not shown.
    bool m_shown = false;
    QPoint m_pressedAt;
    // Where the pages stood when the press came, in pages.
    qreal m_pressedPosition = 0;
    QTimer m_autoTimer;
    std::chrono::milliseconds m_slide{800};
    // A slide's own clock: a frame on every tick, placed by the time since the slide began.
    QTimer m_frameTimer;
    QElapsedTimer m_slideClock;
    qreal m_slideFrom = 0;
    qreal m_slideTo = 0;
};

// One bar per page, the current one bright; pressing a bar asks for its page.
class BannerPager : public QWidget {
    Q_OBJECT
public:
    explicit BannerPager(QWidget* parent = nullptr);

    void setCount(int count);
    int count() const { return m_count; }
    // An index outside the bars marks none.
    void setCurrent(int index);
    int current() const { return m_current; }
    QRect barRect(int index) const;

    QSize sizeHint() const override;

signals:
    void barPressed(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int m_count = 0;
    int m_current = 0;
};

// The main banner carousel: 16:9 pictures 683 px wide between a previous and a next button, the
// pager under them. Without banners it shows the built-in trailer banner. With more than one it
// wraps around and advances by itself every 3 seconds.
class ImageBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCarouselWidth = 683;
    static constexpr int kCarouselHeight = kCarouselWidth * 9 / 16;

    explicit ImageBanner(BannerList banners, QWidget* parent = nullptr);

    // Swaps the list in place; the current index stays when the new list still has it.
    void setBanners(BannerList banners);
    const BannerList& banners() const { return m_banners; }
    // The given list, or the default one when that is empty.
    BannerList shownBanners() const;
    static BannerList defaultBanners();

    int currentIndex() const { return m_index; }
    BannerCarousel* carousel() const { return m_carousel; }
    BannerPager* pager() const { return m_pager; }
    CustomButton* previousButton() const { return m_previous; }
    CustomButton* nextButton() const { return m_next; }

    // Shorter than 3 s and 800 ms for tests, which would otherwise wait for the real thing.
    void setTiming(std::chrono::milliseconds interval, std::chrono::milliseconds slide);

signals:
    void currentIndexChanged(int index);

private:
    void rebuild();
    void setArrows(bool enabled);

    BannerList m_banners;
    int m_index = 0;
    BannerCarousel* m_carousel = nullptr;
    BannerPager* m_pager = nullptr;
    CustomButton* m_previous = nullptr;
    CustomButton* m_next = nullptr;
    IconLabel* m_previousIcon = nullptr;
    IconLabel* m_nextIcon = nullptr;
};

} // namespace velk
