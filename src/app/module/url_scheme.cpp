#include "app/module/url_scheme.h"

#include <QCoreApplication>

#include "platform/file_system.h"
#include "platform/native/url_scheme.h"

namespace velk {

void pointUrlSchemeAt(const QString& executable)
{
    native::registerUrlScheme(kUrlScheme, QCoreApplication::applicationName().toStdString(),
                              files::nativePathText(executable));
}

} // namespace velk
