#include "app/widgets/network_image.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include "app/app_log_categories.h"
#include "app/rest_api/http_client.h"
#include "platform/assets.h"
#include "platform/task.h"

namespace velk {

namespace {
// Banner pictures change rarely and keep their address when they do; a week bounds how long a
// replaced one lingers.
constexpr qint64 kFreshSeconds = 7 * 24 * 3600;
// Far above any banner; a body that grows past it is not a picture we want in memory.
constexpr qsizetype kMaxBytes = 16 * 1024 * 1024;
// The memory copies are a handful of banners; a bound keeps a long session from collecting more.
constexpr qsizetype kMaxInMemory = 64;

QImage decoded(const QByteArray& bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}

QSize deviceSize(QSize box, qreal ratio)
{
    return {static_cast<int>(std::ceil(box.width() * ratio)), static_cast<int>(std::ceil(box.height() * ratio))};
}

// The part of a picture of `picture`'s size that covers a box of `device` pixels: the largest of
// the box's shape, centred.
QRect coveringPart(QSize picture, QSize device)
{
    const QSize shown = device.scaled(picture, Qt::KeepAspectRatio);
    return {QPoint((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2), shown};
}

// Decodes straight to the box: a reader that can (JPEG) decodes only the part and at about the
// size needed, the others decode whole and cut and scale at once, and no whole copy outlives it.
QImage readCovering(QImageReader& reader, QSize box, qreal ratio)
{
    if (box.isEmpty()) {
        return reader.read();
    }
    const QSize picture = reader.size();
    if (!picture.isValid()) {
        return coverScaled(reader.read(), box, ratio);
    }
    const QSize device = deviceSize(box, ratio);
    reader.setClipRect(coveringPart(picture, device));
    reader.setScaledSize(device);
    QImage image = reader.read();
    image.setDevicePixelRatio(ratio);
    return image;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Every picture that may be dropped while the window is hidden.
QSet<ScaledCover*>& liveCovers()
{
    static QSet<ScaledCover*> covers;
    return covers;
}

bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
} // namespace

QImage coverScaled(const QImage& image, QSize box, qreal ratio)
{
    if (image.isNull() || box.isEmpty()) {
        return {};
    }
    const QSize device = deviceSize(box, ratio);
    // The smaller of the two scales that still fill the box; the overflow is cut off centred.
    QImage scaled = image.copy(coveringPart(image.size(), device))
                        .scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

ScaledCover::ScaledCover()
{
    liveCovers().insert(this);
}

ScaledCover::ScaledCover(QImage source)
    : m_source(std::move(source))
{
    liveCovers().insert(this);
}

ScaledCover::ScaledCover(Decode decode)
    : m_decode(std::move(decode))
{
    liveCovers().insert(this);
}

ScaledCover::~ScaledCover()
{
    liveCovers().remove(this);
}

ScaledCover::Decode ScaledCover::fromFile(const QString& path)
{
    return [path](QSize box, qreal ratio) {
        QImageReader reader(path);
        return readCovering(reader, box, ratio);
    };
}

ScaledCover::Decode ScaledCover::fromBytes(const QByteArray& bytes)
{
    return [bytes](QSize box, qreal ratio) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        return readCovering(reader, box, ratio);
    };
}

const QImage& ScaledCover::source()
{
    if (m_source.isNull() && m_decode) {
        m_source = m_decode(QSize(), 1.0);
    }
    return m_source;
}

void ScaledCover::setSource(QImage source)
{
    m_decode = nullptr;
    m_source = std::move(source);
    m_shown = QImage();
    m_shownBox = QSize();
}

void ScaledCover::setSource(Decode decode, QImage decoded)
{
    m_decode = std::move(decode);
    m_source = std::move(decoded);
    m_shown = QImage();
    m_shownBox = QSize();
}

const QImage& ScaledCover::at(QSize box, qreal ratio)
{
    if (box != m_shownBox || m_shown.isNull() || ratio != m_shown.devicePixelRatio()) {
        m_shown = !m_source.isNull() || !m_decode ? coverScaled(m_source, box, ratio) : m_decode(box, ratio);
        m_shownBox = box;
    }
    if (m_decode && !m_shown.isNull()) {
        m_source = QImage();
    }
    return m_shown;
}

void ScaledCover::release()
{
    if (!m_decode) {
        return;
    }
    m_source = QImage();
    m_shown = QImage();
    m_shownBox = QSize();
}

void ScaledCover::releaseAll()
{
    for (ScaledCover* cover : std::as_const(liveCovers())) {
        cover->release();
    }
}

qsizetype ScaledCover::heldBytes()
{
    qsizetype bytes = 0;
    for (const ScaledCover* cover : std::as_const(liveCovers())) {
        bytes += cover->bytes();
    }
    return bytes;
}

CoverImage::CoverImage(QWidget* parent)
    : QWidget(parent)
{
}

CoverImage* CoverImage::fromAsset(const QString& asset, QWidget* parent)
{
    auto* image = new CoverImage(parent);
    const QString path = assets::path(asset);
    QImage picture(path);
    if (picture.isNull()) {
        qCWarning(lcUi) << "missing image" << asset;
        image->setMissing(true);
    } else {
        image->setImage(ScaledCover::fromFile(path), picture);
    }
    return image;
}

void CoverImage::setImage(const QImage& image)
{
    m_cover.setSource(image);
    m_hasImage = !image.isNull();
    m_solidImage = m_hasImage && !image.hasAlphaChannel();
    m_missing = false;
    updateOpaque();
    update();
}

void CoverImage::setImage(ScaledCover::Decode decode, const QImage& decoded)
{
    m_solidImage = !decoded.isNull() && !decoded.hasAlphaChannel();
    m_cover.setSource(std::move(decode), decoded);
    m_hasImage = true;
    m_missing = false;
    updateOpaque();
    update();
}

void CoverImage::setMissing(bool missing)
{
    m_missing = missing;
    if (missing) {
        m_cover.setSource(QImage());
        m_hasImage = false;
        m_solidImage = false;
    }
    updateOpaque();
    update();
}

void CoverImage::setBottomRightRadius(qreal radius)
{
    m_bottomRightRadius = radius;
    updateOpaque();
    update();
}

void CoverImage::updateOpaque()
{
    const bool covered = m_missing || m_solidImage;
    setAttribute(Qt::WA_OpaquePaintEvent, covered && m_bottomRightRadius <= 0);
}

void CoverImage::paintEvent(QPaintEvent*)
{
    if (!m_hasImage && !m_missing) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    if (m_bottomRightRadius > 0) {
        const qreal r = m_bottomRightRadius;
        QPainterPath path;
        path.moveTo(box.topLeft());
        path.lineTo(box.topRight());
        path.lineTo(box.right(), box.bottom() - r);
        path.arcTo(QRectF(box.right() - 2 * r, box.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
        path.lineTo(box.bottomLeft());
        path.closeSubpath();
        painter.setClipPath(path);
    }
    const QImage shown = m_hasImage ? shownImage(devicePixelRatioF()) : QImage();
    // A picture that cannot be decoded again (its file gone) is missing, like one never had.
    if (shown.isNull()) {
        painter.fillRect(box, Qt::black);
        return;
    }
    painter.drawImage(QPointF(0, 0), shown);
}

QImage CoverImage::shownImage(qreal ratio) const
{
    return m_cover.at(size(), ratio);
}

ImageCache& ImageCache::instance()
{
    static ImageCache* cache = new ImageCache;
    return *cache;
}

QString ImageCache::folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images");
}

QString ImageCache::filePath(const QString& url)
{
    const QByteArray key = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex();
    return folder() + QLatin1Char('/') + QString::fromLatin1(key);
}

std::optional<QByteArray> ImageCache::inMemory(const QString& url) const
{
    const auto found = m_memory.constFind(url);
    if (found == m_memory.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

void ImageCache::clearMemory()
{
    m_memory.clear();
}

void ImageCache::request(const QString& url)
{
    if (const auto bytes = inMemory(url)) {
        emit loaded(url, decoded(*bytes), *bytes);
        return;
    }
    if (m_inFlight.contains(url)) {
        return;
    }
    m_inFlight.insert(url);
    startTask(fetch(url), QStringLiteral("loading a picture"));
}

void ImageCache::remember(const QString& url, const QByteArray& bytes)
{
    if (m_memory.size() >= kMaxInMemory) {
        m_memory.clear();
    }
    m_memory.insert(url, bytes);
}

QCoro::Task<void> ImageCache::fetch(QString url)
{
    const QString path = filePath(url);
    const QFileInfo onDisk(path);
    QImage stale;
    QByteArray staleBytes;
    if (onDisk.exists()) {
        const QByteArray bytes = readFile(path);
        const QImage image = decoded(bytes);
        const bool fresh = onDisk.lastModified().secsTo(QDateTime::currentDateTime()) < kFreshSeconds;
        if (!image.isNull() && fresh) {
            remember(url, bytes);
            m_inFlight.remove(url);
            emit loaded(url, image, bytes);
            co_return;
        }
        stale = image;
        staleBytes = bytes;
    }

    QImage image;
    QByteArray bytes;
    const QUrl address(url);
    if (isWebAddress(address)) {
        auto body = std::make_shared<QByteArray>();
        HttpRequest request;
        request.url = address.toEncoded();
        request.bodyStart = [](int status, const HttpHeaders&) { return status == 200; };
        request.write = [body](const char* data, std::size_t size) {
            if (body->size() + static_cast<qsizetype>(size) > kMaxBytes) {
                return HttpRequest::Take::refused;
            }
            body->append(data, static_cast<qsizetype>(size));
            return HttpRequest::Take::taken;
        };
        const HttpResult result = co_await HttpClient::instance().send(std::move(request));
        if (result.outcome == HttpResult::Outcome::completed && result.status == 200) {
            image = decoded(*body);
            bytes = *body;
            if (image.isNull()) {
                qCWarning(lcUi) << "not a picture:" << url;
            } else {
                // Only what decoded goes to disk, so a broken answer is fetched again next time.
                QDir().mkpath(folder());
                QSaveFile file(path);
                if (file.open(QIODevice::WriteOnly) && file.write(*body) == body->size()) {
                    file.commit();
                }
            }
        } else {
            qCWarning(lcUi) << "cannot load picture" << url << "status" << result.status << result.errorText;
        }
    } else {
        qCWarning(lcUi) << "not a web address for a picture:" << url;
    }
    if (image.isNull()) {
        image = stale;
        bytes = staleBytes;
    }
    if (!image.isNull()) {
        remember(url, bytes);
    }
    m_inFlight.remove(url);
    emit loaded(url, image, bytes);
}

NetworkImage::NetworkImage(std::optional<QString> url, QWidget* parent)
    : CoverImage(parent)
{
    connect(&ImageCache::instance(), &ImageCache::loaded, this, &NetworkImage::onLoaded);
    setUrl(std::move(url));
}

void NetworkImage::setUrl(std::optional<QString> url)
{
    if (url) {
        url = url->trimmed();
    }
    m_url = url;
    if (!m_url || m_url->isEmpty()) {
        setMissing(true);
        setState(State::failed);
        return;
    }
    setMissing(false);
    setImage(QImage());
    setState(State::loading);
    ImageCache::instance().request(*m_url);
}

void NetworkImage::onLoaded(const QString& url, const QImage& image, const QByteArray& bytes)
{
    if (!m_url || url != *m_url || m_state != State::loading) {
        return;
    }
    if (image.isNull()) {
        setMissing(true);
        setState(State::failed);
    } else {
        setImage(ScaledCover::fromBytes(bytes), image);
        // A picture that arrives while the window is hidden waits compressed until it is drawn.
        if (!window()->isVisible()) {
            dropPixels();
        }
        setState(State::loaded);
    }
}

void NetworkImage::setState(State state)
{
    if (m_state == state) {
        return;
    }
    m_state = state;
    emit stateChanged(state);
}

} // namespace velk
