#include "app/app.h"

#include <QLibraryInfo>
#include <QLinearGradient>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTranslator>

#include "app/config/theme.h"
#include "app/i18n/messages.h"
#include "app/routes/custom_navigator.h"
#include "app/routes/custom_router.h"
#include "app/routes/navigator.h"
#include "app/widgets/accessible_widgets.h"
#include "app/widgets/network_image.h"
#include "app/widgets/title_bar.h"
#include "platform/memory.h"
#include "platform/package_info.h"
#include "platform/window_frame.h"
#include "platform/task.h"

namespace velk {

namespace {

// Cuts the content's bottom corners to the frame's radius. It paints last, over the screens,
// and erases what lies outside the rounded corners, with smooth edges.
class CornerClip : public QWidget {
public:
    explicit CornerClip(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const int r = MyApp::kRadius;
        // It lies over every screen, so it is asked to paint wherever anything repaints; only the
        // corners hold anything of it.
        const QRect area = rect();
        QRegion corners;
        corners += QRect(area.topLeft(), QSize(r, r));
        corners += QRect(area.right() - r + 1, area.top(), r, r);
        corners += QRect(area.left(), area.bottom() - r + 1, r, r);
        corners += QRect(area.right() - r + 1, area.bottom() - r + 1, r, r);
        if (!event->region().intersects(corners)) {
            return;
        }
        const QRectF box = rect();
        QPainterPath outside;
        outside.addRect(box);
        QPainterPath rounded;
        rounded.addRoundedRect(box, r, r);
        outside = outside.subtracted(rounded);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.fillPath(outside, Qt::black);
    }
};

// The toolkit's own texts (standard dialogs, context menus) in the same language.
void loadToolkitTexts(const Locale& locale, QObject* owner)
{
    auto* translator = new QTranslator(owner);
    if (translator->load(QStringLiteral("qtbase_") + locale.languageCode,
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
    }
}

} // namespace

MyApp::MyApp(WindowFrame* frame, Locale locale, QWidget* parent)
    : QWidget(parent)
    , m_frame(frame)
    , m_titleBar(new TitleBar(frame, QString(), this))
    , m_navigator(new Navigator(this))
    , m_cornerClip(new CornerClip(this))
    , m_trayMenu(std::make_unique<QMenu>())
{
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("MyApp"));
    m_tray = TrayObjects{frame, new QSystemTrayIcon(this), m_trayMenu.get()};

    const Theme& theme = Themes::defaultTheme();
    setPalette(theme.palette());
    accessibility::install();
    setStyleSheet(theme.styleSheet());
    setWindowTitle(Messages::text("appName"));
    CustomNavigator::instance().attach(m_navigator);

    // initState
    // The tray icon (its pictures read, its item registered with the desktop) once the window
    // stands: nobody looks for it before.
    frame->afterFirstFrame([self = QPointer<MyApp>(this)] {
        if (self) {
            startTask(TrayModule::initSystemTray(self->m_tray), QStringLiteral("setting up the tray icon"));
        }
    });
    startTask(initVersion(), QStringLiteral("reading the launcher version"));
    startTask(build(std::move(locale)), QStringLiteral("building the application root"));
}

MyApp::~MyApp() = default;

QCoro::Task<void> MyApp::build(Locale locale)
{
    const AppLocalizationDelegate delegate;
    if (!delegate.isSupported(locale)) {
        locale = Locale{QStringLiteral("en"), QString()};
    }
    co_await delegate.load(locale);
    loadToolkitTexts(locale, this);
    m_titleBar->retranslate();
    TrayConfig::retranslate(m_trayMenu.get());
    co_await CustomNavigator::instance().replace(QString::fromLatin1(initRoute));
}

QCoro::Task<void> MyApp::initVersion()
{
    m_versionText = PackageInfo::current().version;
    m_titleBar->setVersion(m_versionText);
    co_return;
}

QRect MyApp::borderRect() const
{
    return rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
}

void MyApp::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QRect border = borderRect();
    m_titleBar->setGeometry(border.x(), border.y(), border.width(), TitleBar::kHeight);
    m_navigator->setGeometry(border.x(), border.y() + TitleBar::kHeight, border.width(),
                             border.height() - TitleBar::kHeight);
    m_cornerClip->setGeometry(border);
    m_cornerClip->raise();
}

void MyApp::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The window went into the tray (minimised, it stays visible): the pictures are decoded again
    // when they are next drawn. What they held goes back to the system once every widget below has
    // dropped its part too (their hide events come after this one).
    if (!isVisible()) {
        ScaledCover::releaseAll();
        QTimer::singleShot(0, this, [] { memory::giveBackFreed(); });
    }
}

void MyApp::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath window;
    window.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.setClipPath(window);

    const QRectF border = borderRect();
    // A soft dark shadow: rings that fade out into the transparent margin, a little lower than the box.
    // The box covers them everywhere but in the margin and the rounded corners; a repaint inside
    // (a banner sliding) skips them.
    const QRect solid = borderRect().adjusted(0, kRadius, 0, -kRadius);
    if (!solid.contains(event->region().boundingRect())) {
        painter.setPen(Qt::NoPen);
        for (int i = kMargin; i >= 1; --i) {
            const qreal strength = 1.0 - static_cast<qreal>(i) / (kMargin + 1);
            painter.setBrush(QColor(0, 0, 0, static_cast<int>(40 * strength * strength)));
            painter.drawRoundedRect(border.adjusted(-i, -i + 3, i, i + 3), kRadius + i, kRadius + i);
        }
    }

    QLinearGradient background(border.topLeft(), border.bottomRight());
    background.setColorAt(0, QColor(0x2E3354));
    background.setColorAt(1, QColor(0x15182A));
    QPainterPath box;
    box.addRoundedRect(border, kRadius, kRadius);
    painter.fillPath(box, background);
}

} // namespace velk
