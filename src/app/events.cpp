/*
 * Formats two counts as a JSON array, such as [3,10], and sends it to all windows through the
 * shell; an invalid event name returns an error and sends nothing.
 */
#include "app/events.h"

#include "platform/shell.h"

namespace app {

std::string progress_pair_json(std::uint64_t done, std::uint64_t total) {
  return "[" + std::to_string(done) + "," + std::to_string(total) + "]";
}

std::expected<void, std::string> emit_progress_pair(Shell& shell, std::string_view event,
                                                    std::uint64_t done, std::uint64_t total) {
  if (!valid_event_name(event))
    return std::unexpected("invalid event name `" + std::string(event) + "`");
  return shell.emit_all(event, progress_pair_json(done, total));
}

}  // namespace app
