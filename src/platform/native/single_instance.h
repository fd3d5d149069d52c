#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::native {

// One launcher runs per window title (name, version and build): a second start of the same
// version hands its arguments to the running one and ends.

// Where the running instance with this window class and title listens: a socket in a folder that
// only this user can enter. Empty when no such folder can be had.
std::string instanceSocketPath(const std::string& windowClass, const std::string& title);

// What became of a second start's arguments.
enum class HandOver {
    // No launcher runs under this title: this process is the launcher.
    noInstance,
    // The running launcher has them and has come to the front.
    taken,
    // A launcher runs, but the arguments are too large for a hand-over.
    tooLong,
    // A launcher runs, but it did not take them in time (it is hung, or dropped them).
    notTaken,
};

// The second start: gives the arguments to the running instance. Every outcome but noInstance
// means a launcher of this version runs already, and this process must not become a second one.
HandOver handOverToRunningInstance(const std::string& windowClass, const std::string& title,
                                   const std::vector<std::string>& arguments);

// Whether something answers at the socket path.
bool isInstanceListening(const std::string& socketPath);

// The hand-over message: a little-endian 32-bit length, then the arguments as a codec list.
std::vector<std::uint8_t> encodeHandOver(const std::vector<std::string>& arguments);
// The arguments of a complete message; nullopt when it is malformed. `needed` tells how many
// bytes a complete message has once the length is known (0 before).
std::optional<std::vector<std::string>> decodeHandOver(const std::vector<std::uint8_t>& message,
                                                       std::size_t& needed);

inline constexpr std::size_t kMaxHandOverBytes = 64 * 1024;
inline constexpr std::uint8_t kHandOverAck = 0x06;

} // namespace velk::native
