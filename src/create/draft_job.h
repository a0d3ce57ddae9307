// The pattern of every asynchronous draft command: one studio-pool job that holds the draft
// lock from its first check to the built result.
#pragma once

#include <expected>
#include <mutex>
#include <type_traits>

#include "app/app_state.h"
#include "ql/runtime.h"

namespace app {

// fn(Draft&) answers std::expected<T, AppError>; it runs on the studio pool under the draft
// lock, and a job that throws answers Other with the exception's text.
template <class F>
auto run_draft_job(AppState& core, F fn) -> std::invoke_result_t<F, Draft&> {
  return ql::wait_studio([&core, fn = std::move(fn)]() mutable {
    std::lock_guard lock(core.draft_mu);
    return fn(core.draft);
  });
}

}  // namespace app
