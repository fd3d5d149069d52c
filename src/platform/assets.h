#pragma once

#include <QString>

namespace velk::assets {

// The installed asset folder: data/ beside the executable.
QString root();

// An asset by its name inside the asset folder, for example "images/logo.png".
QString path(const QString& name);

} // namespace velk::assets
