#include "app/page/login.h"

#include <QVBoxLayout>

#include "app/widgets/circular_progress.h"

namespace velk {

LoginPage::LoginPage(QWidget* parent)
    : QWidget(parent)
    , m_busy(new CustomCircularProgress)
{
    setObjectName(QStringLiteral("LoginPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_busy);
}

} // namespace velk
