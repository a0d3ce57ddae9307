// The file-backed stand-in for HKEY_CURRENT_USER.
//
// Keys are backslash paths, compared without case; value names are compared without case
// and keep the case they were first written with; each value is a type code and raw bytes.
// The whole hive is one JSON file, rewritten atomically after every change, guarded by one
// process-wide lock. Tests can inject failures per operation.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/registry.h"

namespace app::platform {

class FileRegistry : public Registry {
 public:
  // The hive file; its folder is created when missing.
  explicit FileRegistry(std::filesystem::path file);

  std::expected<std::pair<RegKey, Disposition>, std::error_code> create_key(
      const std::string& subkey) override;
  std::error_code set_value(const RegKey& key, const std::string& name, std::uint32_t type,
                            const std::vector<std::uint8_t>& data) override;
  std::expected<RegValue, std::error_code> query_value(const RegKey& key,
                                                       const std::string& name) override;
  std::error_code delete_value(const RegKey& key, const std::string& name) override;
  void close_key(const RegKey& key) override;

  enum class Op { CreateKey, SetValue, QueryValue, DeleteValue };
  // The next `times` calls of op fail with error (times < 0: every call). `after` calls
  // succeed first.
  void inject_failure(Op op, std::error_code error, int times = 1, int after = 0);
  void clear_failures();
  std::size_t open_handles() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  struct Value {
    std::string name;  // as first written
    RegValue value;
  };
  struct Key {
    std::string path;                     // as first written
    std::map<std::string, Value> values;  // by folded name
  };
  struct Fault {
    std::error_code error;
    int times = 0;
    int after = 0;
  };

  std::error_code take_fault(Op op);
  void load();
  std::error_code persist();
  Key* key_for(const RegKey& key);

  std::filesystem::path file_;
  mutable std::mutex mu_;
  std::map<std::string, Key> keys_;  // by folded path
  std::map<std::uintptr_t, std::string> handles_;
  std::uintptr_t next_handle_ = 0x100;
  std::map<Op, Fault> faults_;
};

class DesktopPointer;

// Stand-in for SystemParametersInfoW: records the calls and, like Windows, stores the new
// size as "CursorBaseSize" under Control Panel\Cursors when the pointer size is set. With a
// desktop pointer attached, both calls also change the pointer on the screen; its failure is
// the call's.
class FakeSystemParams : public SystemParams {
 public:
  explicit FakeSystemParams(Registry& registry) : registry_(registry) {}
  std::error_code reload_cursors(std::uint32_t win_ini) override;
  std::error_code set_cursor_size(std::uint32_t size, std::uint32_t win_ini) override;
  void resume_cursors(bool skin_applied) override;
  void attach(DesktopPointer* pointer);

  struct Call {
    std::uint32_t action;
    std::uint32_t param;
    std::uint32_t win_ini;
  };
  std::vector<Call> calls() const;
  // The next `times` calls fail with error.
  void inject_failure(std::error_code error, int times = 1);
  void clear();

 private:
  std::error_code take_fault();
  Registry& registry_;
  DesktopPointer* pointer_ = nullptr;
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::error_code fault_;
  int fault_times_ = 0;
};

// The hive file: $XDG_STATE_HOME (or ~/.local/state) / lumetto / registry.json.
std::filesystem::path default_registry_file();
FileRegistry& file_registry();
FakeSystemParams& fake_system_params();

}  // namespace app::platform
