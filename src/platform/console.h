#pragma once

#include <functional>

#include <QString>

namespace velk::console {

// The launcher's console lines go to standard output. A few of them have a fixed wording that a
// person (or a test) reads, so they all pass through here.
void line(const QString& text);

// Replaces where the lines go; an empty function restores standard output. For tests.
void setSink(std::function<void(const QString&)> sink);

} // namespace velk::console
