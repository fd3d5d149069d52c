#pragma once

namespace velk::channel {

// The module's one way to the host's native operations.
inline constexpr char kVersionChannel[] = "velk_launcher.io/version";

} // namespace velk::channel
