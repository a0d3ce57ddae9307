// A detached thread with a name and a stack size of its own (std::thread offers neither).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace app {

// Starts body on a new detached thread; answers the reason when it cannot be started.
std::expected<void, std::string> start_named_thread(const std::string& name,
                                                    std::size_t stack_bytes,
                                                    std::function<void()> body);

}  // namespace app
