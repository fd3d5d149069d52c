#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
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

// A picture held at the size it is drawn: cut and scaled as coverScaled() does for the box it
// covers, made again only when the box or the pixel ratio changes. A picture that can be decoded
// again (from its file or its compressed bytes) keeps no whole copy once it has been drawn, is
// decoded straight to the box's size when the box changes, and is dropped while the launcher's
// window is hidden: a launcher waiting in the tray for hours holds no pixels nobody sees.
class ScaledCover {
public:
    // Decodes the picture cut and scaled to cover `box` at `ratio`; an empty box decodes it whole.
    using Decode = std::function<QImage(QSize box, qreal ratio)>;

    ScaledCover();
    // Kept as given: there is nothing to decode it from again.
    explicit ScaledCover(QImage source);
    explicit ScaledCover(Decode decode);
    ~ScaledCover();
    ScaledCover(const ScaledCover&) = delete;
    ScaledCover& operator=(const ScaledCover&) = delete;

    static Decode fromFile(const QString& path);
    static Decode fromBytes(const QByteArray& bytes);

    // The whole picture, decoded again when it is not held.
    const QImage& source();
    // Drops the copy made of the previous picture.
    void setSource(QImage source);
    // `decoded` is the whole picture already at hand, if any, used for its first drawing.
    void setSource(Decode decode, QImage decoded = QImage());
    const QImage& at(QSize box, qreal ratio);

    // Whether any pixels of the picture are held now.
    bool isDecoded() const { return !m_source.isNull() || !m_shown.isNull(); }
    // The bytes of pixels the picture holds now.
    qsizetype bytes() const { return m_source.sizeInBytes() + m_shown.sizeInBytes(); }
    // Drops the pixels of a picture that can be decoded again.
    void release();
    // Drops them for every picture that can be decoded again.
    static void releaseAll();
    // The bytes of pixels every picture holds now.
    static qsizetype heldBytes();

private:
    Decode m_decode;
    QImage m_source;
    QImage m_shown;
    QSize m_shownBox;
};

// A picture drawn to cover its box (scaled to fill, the overflow cut off centred), with an
// optional rounded bottom-right corner. Without a picture the box is either empty or, once the
// picture is known to be missing, black. Square and without see-through parts, it is marked opaque,
// so that nothing behind it is drawn (a banner sliding over the carousel's background).
class CoverImage : public QWidget {
    Q_OBJECT
public:
    explicit CoverImage(QWidget* parent = nullptr);
    // A picture from the asset folder, for example "images/bannerListDefault.png".
    static CoverImage* fromAsset(const QString& asset, QWidget* parent = nullptr);

    void setImage(const QImage& image);
    // A picture that can be decoded again after the hidden window dropped it; `decoded` is the
    // picture as decoded now.
    void setImage(ScaledCover::Decode decode, const QImage& decoded);
    const QImage& image() const { return m_cover.source(); }
    // Whether the picture's pixels are held now rather than waiting to be decoded.
    bool isDecoded() const { return m_cover.isDecoded(); }
    // The bytes of pixels it holds now.
    qsizetype heldBytes() const { return m_cover.bytes(); }
    void setMissing(bool missing);
    bool isMissing() const { return m_missing; }
    bool hasImage() const { return m_hasImage; }
    void setBottomRightRadius(qreal radius);
    // What the box draws at the screen's pixel ratio `ratio`: the picture scaled to the box's device
    // pixels, kept until the picture, the box or the ratio changes.
    QImage shownImage(qreal ratio) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Keeps the picture only as what it can be decoded from.
    void dropPixels() { m_cover.release(); }

private:
    void updateOpaque();

    mutable ScaledCover m_cover;
    bool m_hasImage = false;
    // The picture has no see-through pixels.
    bool m_solidImage = false;
    bool m_missing = false;
    qreal m_bottomRightRadius = 0;
};

// Pictures from the network, shared by every widget that shows one: kept in memory, compressed as
// they came, while the launcher runs and on disk in the user's cache folder between runs, so that
// the banners show at once on the next start. A copy on disk is used for a week, then fetched
// again; when that fetch fails the old copy still serves. The decoded pixels belong to the widgets
// that show them.
class ImageCache : public QObject {
    Q_OBJECT
public:
    static ImageCache& instance();

    // Answers through loaded() at once when the picture is in memory, else once it has been read
    // or fetched. A request for an address that is already on its way adds no second fetch.
    void request(const QString& url);
    // The picture's compressed bytes.
    std::optional<QByteArray> inMemory(const QString& url) const;
    // Forgets what is in memory (the disk copies stay), as a new start of the launcher would.
    void clearMemory();

    static QString folder();
    static QString filePath(const QString& url);

signals:
    // The picture decoded, and the bytes it was decoded from. A null image: the picture could not
    // be had.
    void loaded(const QString& url, const QImage& image, const QByteArray& bytes);

private:
    ImageCache() = default;
    QCoro::Task<void> fetch(QString url);
    void remember(const QString& url, const QByteArray& bytes);

    QHash<QString, QByteArray> m_memory;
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
    void onLoaded(const QString& url, const QImage& image, const QByteArray& bytes);

    std::optional<QString> m_url;
    State m_state = State::loading;
};

} // namespace velk
