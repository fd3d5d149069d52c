#pragma once

#include <optional>

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace velk {

// `image` cut to cover a box of `box` logical pixels (scaled to fill, the overflow cut off centred)
// and scaled once, smoothly, to the box's device pixels at `ratio`. Drawn 1:1 it is as sharp as the
// screen allows; a painter scaling the whole picture on every frame samples only a few of its
// pixels and shimmers, and a picture stretched at 100 % is blurred at 200 %.
QImage coverScaled(const QImage& image, QSize box, qreal ratio);

// A picture and its copy made by coverScaled() for the box it covers, made again only when the
// box or the pixel ratio changes.
class ScaledCover {
public:
    ScaledCover() = default;
    explicit ScaledCover(QImage source);

    const QImage& source() const { return m_source; }
    // Drops the copy made of the previous picture.
    void setSource(QImage source);
    const QImage& at(QSize box, qreal ratio);

private:
    QImage m_source;
    QImage m_shown;
    QSize m_shownBox;
};

// A picture drawn to cover its box (scaled to fill, the overflow cut off centred), with an
// optional rounded bottom-right corner. Without a picture the box is either empty or, once the
// picture is known to be missing, black.
class CoverImage : public QWidget {
    Q_OBJECT
public:
    explicit CoverImage(QWidget* parent = nullptr);
    // A picture from the asset folder, for example "images/bannerListDefault.png".
    static CoverImage* fromAsset(const QString& asset, QWidget* parent = nullptr);

    void setImage(const QImage& image);
    const QImage& image() const { return m_cover.source(); }
    void setMissing(bool missing);
    bool isMissing() const { return m_missing; }
    void setBottomRightRadius(qreal radius);
    // What the box draws at the screen's pixel ratio `ratio`: the picture scaled to the box's device
    // pixels, kept until the picture, the box or the ratio changes.
    QImage shownImage(qreal ratio) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    mutable ScaledCover m_cover;
    bool m_missing = false;
    qreal m_bottomRightRadius = 0;
};

// Pictures from the network, shared by every widget that shows one: kept in memory while the
// launcher runs and on disk in the user's cache folder between runs, so that the banners show at
// once on the next start. A copy on disk is used for a week, then fetched again; when that fetch
// fails the old copy still serves.
class ImageCache : public QObject {
    Q_OBJECT
public:
    static ImageCache& instance();

    // Answers through loaded() at once when the picture is in memory, else once it has been read
    // or fetched. A request for an address that is already on its way adds no second fetch.
    void request(const QString& url);
    std::optional<QImage> inMemory(const QString& url) const;
    // Forgets what is in memory (the disk copies stay), as a new start of the launcher would.
    void clearMemory();

    static QString folder();
    static QString filePath(const QString& url);

signals:
    // A null image: the picture could not be had.
    void loaded(const QString& url, const QImage& image);

private:
    ImageCache() = default;
    QCoro::Task<void> fetch(QString url);
    void remember(const QString& url, const QImage& image);

    QHash<QString, QImage> m_memory;
    QSet<QString> m_inFlight;
};

// A cached network picture drawn to cover its box; a black area when it cannot be had, also for
// an absent or empty address.
class NetworkImage : public CoverImage {
    Q_OBJECT
public:
    enum class State { loading, loaded, failed };

    explicit NetworkImage(std::optional<QString> url, QWidget* parent = nullptr);

    void setUrl(std::optional<QString> url);
    const std::optional<QString>& url() const { return m_url; }
    State state() const { return m_state; }

signals:
    void stateChanged(NetworkImage::State state);

private:
    void setState(State state);
    void onLoaded(const QString& url, const QImage& image);

    std::optional<QString> m_url;
    State m_state = State::loading;
};

} // namespace velk
