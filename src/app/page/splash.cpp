#include "app/page/splash.h"

#include <QVBoxLayout>

#include "app/widgets/circular_progress.h"

namespace velk {

SplashPage::SplashPage(QWidget* parent)
    : QWidget(parent)
    , m_busy(new CustomCircularProgress)
{
    setObjectName(QStringLiteral("SplashPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_busy);
}

} // namespace velk
