#pragma once

#include <QList>
#include <QWidget>

#include "app/widgets/banner.h"

namespace velk {

class CustomText;
class NetworkImage;

// One card: the picture over its title; a click opens the banner's link.
class BannerCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 178;
    static constexpr int kHeight = 186;
    static constexpr int kImageWidth = 164;
    static constexpr int kImageHeight = 126;

    explicit BannerCard(Banner banner, QWidget* parent = nullptr);

    const Banner& banner() const { return m_banner; }
    NetworkImage* image() const { return m_image; }
    CustomText* title() const { return m_title; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Banner m_banner;
    NetworkImage* m_image = nullptr;
    CustomText* m_title = nullptr;
    bool m_pressed = false;
};

// The banner cards, left to right and wrapping onto further lines, at least one card high. Without
// cards it shows the built-in picture instead, which opens nothing.
class CardBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultWidth = 736;

    explicit CardBanner(BannerList banners, QWidget* parent = nullptr);

    void setBanners(BannerList banners);
    const BannerList& banners() const { return m_banners; }
    const QList<BannerCard*>& cards() const { return m_cards; }
    // The built-in picture while there are no cards, else null.
    QWidget* defaultImage() const { return m_default; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int columns(int width) const;
    void place();

    BannerList m_banners;
    QList<BannerCard*> m_cards;
    QWidget* m_default = nullptr;
};

} // namespace velk
