#pragma once

#include <optional>

#include <QJsonObject>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/widgets/banner.h"

namespace velk {

class CardBanner;
class ImageBanner;

// The banner area of the main screen: the logo column beside a scrolling column with the main
// carousel above the banner cards. It fetches the banner lists once; while the service is under
// maintenance the carousel shows the maintenance banner instead of the news.
class ContentLayout : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLogoWidth = 185;

    // `maintenance` is the current environment's maintenance entry ("state", "notice").
    ContentLayout(int height, std::optional<QJsonObject> maintenance, QWidget* parent = nullptr);

    // Swaps the carousel's list when the maintenance state changes; fetches nothing.
    void setMaintenance(std::optional<QJsonObject> maintenance);
    const std::optional<QJsonObject>& maintenance() const { return m_maintenance; }
    void setBoxHeight(int height);

    const BannerList& mainBanners() const { return m_main; }
    const BannerList& cardBanners() const { return m_cards; }
    // What the carousel gets: the maintenance banner under maintenance, else the main list.
    BannerList carouselBanners() const;
    static Banner inspectBanner(const std::optional<QJsonObject>& maintenance);

    ImageBanner* imageBanner() const { return m_imageBanner; }
    // The banner request has ended (bannerInfoFinished was sent), with lists or without.
    bool bannerInfoEnded() const { return m_bannerInfoEnded; }
    CardBanner* cardBanner() const { return m_cardBanner; }

signals:
    // The banner request has ended, with lists or without.
    void bannerInfoFinished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> getBannerInfo();

    std::optional<QJsonObject> m_maintenance;
    BannerList m_main;
    BannerList m_cards;
    ImageBanner* m_imageBanner = nullptr;
    CardBanner* m_cardBanner = nullptr;
    bool m_bannerInfoEnded = false;
};

} // namespace velk
