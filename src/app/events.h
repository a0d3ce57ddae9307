// Progress pairs: the payload [done,total] of cursor:download and upload:progress.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace app {

class Shell;

std::string progress_pair_json(std::uint64_t done, std::uint64_t total);
// Emits the pair to all windows; answers the shell's error (callers ignore it).
std::expected<void, std::string> emit_progress_pair(Shell& shell, std::string_view event,
                                                    std::uint64_t done, std::uint64_t total);

}  // namespace app
