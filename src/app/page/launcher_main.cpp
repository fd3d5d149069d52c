#include "app/page/launcher_main.h"

#include <QVBoxLayout>

#include "app/widgets/circular_progress.h"

namespace velk {

LauncherMainPage::LauncherMainPage(QWidget* parent)
    : QWidget(parent)
    , m_busy(new CustomCircularProgress)
{
    setObjectName(QStringLiteral("LauncherMainPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_busy);
}

} // namespace velk
