#include "app/widgets/circular_progress.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/config/theme.h"
#include "app/i18n/messages.h"
#include "app/widgets/common/custom_text.h"

namespace velk {

class CustomCircularProgress::Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(40, 40);
        // About 30 redraws a second is smooth enough for a spinner and cheap.
        m_timer.setInterval(33);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 12) % 360;
            update();
        });
    }
    void setRunning(bool running) { running ? m_timer.start() : m_timer.stop(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF ring = QRectF(rect()).adjusted(3, 3, -3, -3);
        painter.setPen(QPen(QColor(255, 255, 255, 30), 4));
        painter.drawEllipse(ring);
        painter.setPen(QPen(Themes::defaultTheme().primary, 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(ring, -m_angle * 16, 100 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

CustomCircularProgress::CustomCircularProgress(std::optional<QString> progress, QWidget* parent)
    : QWidget(parent)
    , m_spinner(new Spinner(this))
    , m_percent(new CustomText(QString(), TextStyle{.size = 16, .alignment = Qt::AlignHCenter}, this))
    , m_notice(new CustomText(QString(), TextStyle{.colour = QColor(0xBEBEC0), .alignment = Qt::AlignHCenter},
                              this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch();
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    layout->addWidget(m_percent, 0, Qt::AlignHCenter);
    layout->addWidget(m_notice, 0, Qt::AlignHCenter);
    layout->addStretch();
    setProgress(std::move(progress));
}

void CustomCircularProgress::setProgress(std::optional<QString> progress)
{
    m_progress = std::move(progress);
    m_percent->setVisible(m_progress.has_value());
    m_notice->setVisible(m_progress.has_value());
    if (m_progress) {
        m_percent->setText(*m_progress + QLatin1Char('%'));
        m_notice->setText(Messages::text("noticeUpdate"));
    }
}

void CustomCircularProgress::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_spinner->setRunning(true);
}

void CustomCircularProgress::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_spinner->setRunning(false);
}

} // namespace velk
