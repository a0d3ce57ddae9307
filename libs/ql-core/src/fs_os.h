// The process calls behind ql-core's temporary-file clean-up, one implementation per operating
// system (fs_posix.cpp, fs_win32.cpp).
#pragma once

namespace ql {

// This process's id, as written into temporary file names.
long current_process_id();
// Whether the process with this id still runs (this process included).
bool process_running(long pid);

}  // namespace ql
