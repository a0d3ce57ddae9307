/*
 * Keeps registry-style keys in memory, mirrored to one JSON file, and runs the cursor system calls
 * on top of them. A caller gets a handle from create_key, passes it to the value methods and gives
 * it back with close_key; the handle leads to a folded path, and that path to the key. A change is
 * made in memory first, then the whole set is written, and a failed write undoes the change before
 * the error is returned. The system parameter calls record themselves, then pass the same registry
 * to the attached desktop pointer. The process-wide instances at the end tie these parts together.
 */
#include "platform/linux/registry_store.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/linux/desktop_pointer.h"
#include "ql/fs.h"
#include "ql/json.h"

namespace app::platform {

namespace {

// Folds A to Z only, whatever the locale; other bytes, UTF-8 sequences included, stay as they are.
// The results are the map keys, so a lookup must fold its name the same way.
std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Backslash-separated, without empty segments at either end.
std::string normalize_path(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) {
      if (!out.empty()) out += '\\';
      out.append(path.substr(i, j - i));
    }
    i = j + 1;
  }
  return out;
}

std::error_code os_error(int code) { return {code, std::system_category()}; }

std::string to_hex(const std::vector<std::uint8_t>& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (auto b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The reverse of to_hex, taking capital digits too: "2a" gives 2 * 16 + 10 = 42. An odd length or
// a character that is no hex digit gives none, while an empty text gives empty data, so a value
// without bytes survives a save and a load.
std::optional<std::vector<std::uint8_t>> from_hex(const std::string& s) {
  if (s.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> out(s.size() / 2);
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    int h = nib(s[2 * i]), l = nib(s[2 * i + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(h * 16 + l);
  }
  return out;
}

}  // namespace

// Compares with the portable condition, which the ENOENT made by os_error matches; EBADF from a
// closed handle does not, so callers can tell an absent value from a bad handle.
bool is_not_found(const std::error_code& e) { return e == std::errc::no_such_file_or_directory; }

FileRegistry::FileRegistry(std::filesystem::path file) : file_(std::move(file)) { load(); }

// Runs from the constructor, before another thread can have the object, hence no lock. A file that
// can't be read or parsed leaves the registry empty instead of failing.
void FileRegistry::load() {
  ql::remove_stale_temp_files(file_);
  auto text = ql::read_file(file_, 64ull << 20);
  if (!text) return;
  auto v = ql::parse_json_strict(*text);
  if (!v || !v->is_object() || !(*v)["keys"].is_array()) return;
  for (const auto& k : (*v)["keys"]) {
    if (!k.is_object() || !k["path"].is_string() || !k["values"].is_array()) continue;
    Key key;
    key.path = k["path"].get<std::string>();
    for (const auto& val : k["values"]) {
      if (!val.is_object() || !val["name"].is_string() || !val["type"].is_number_unsigned() ||
          !val["data"].is_string())
        continue;
      auto data = from_hex(val["data"].get<std::string>());
      // Data that is not valid hex drops this one value; the rest of the key is still loaded.
      if (!data) continue;
      Value value{val["name"].get<std::string>(),
                  RegValue{val["type"].get<std::uint32_t>(), std::move(*data)}};
      // The map is indexed by the folded name while the value keeps its own spelling. Of two names
      // that differ only in case, the later one in the file wins.
      key.values[fold(value.name)] = std::move(value);
    }
    keys_[fold(key.path)] = std::move(key);
  }
}

// Writes out all keys, not just the changed one, so the cost grows with the whole registry. The
// caller holds mu_ and must undo its own change when an error comes back.
std::error_code FileRegistry::persist() {
  nlohmann::json keys = nlohmann::json::array();
  for (const auto& [_, key] : keys_) {
    nlohmann::json values = nlohmann::json::array();
    for (const auto& [__, v] : key.values) {
      values.push_back({{"name", v.name}, {"type", v.value.type}, {"data", to_hex(v.value.data)}});
    }
    keys.push_back({{"path", key.path}, {"values", std::move(values)}});
  }
  // The result of making the folder is not looked at: without a folder the write below fails, and
  // that error is returned.
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  return ql::write_file_atomic(file_, ql::dump_compact(nlohmann::json{{"keys", keys}}), 0600);
}

// Called with mu_ held, at the start of an operation and before it changes anything. With times 2
// and after 1, the first call passes, the second and third fail, and the fourth passes because the
// fault has been erased. A negative times is not counted down.
std::error_code FileRegistry::take_fault(Op op) {
  auto it = faults_.find(op);
  if (it == faults_.end()) return {};
  Fault& f = it->second;
  if (f.after > 0) {
    --f.after;
    return {};
  }
  std::error_code e = f.error;
  if (f.times > 0 && --f.times == 0) faults_.erase(it);
  return e;
}

// The caller holds mu_ for as long as it uses the pointer. Null means the handle was closed or
// never given out, which the value methods report as EBADF.
FileRegistry::Key* FileRegistry::key_for(const RegKey& key) {
  auto h = handles_.find(key.handle);
  if (h == handles_.end()) return nullptr;
  auto k = keys_.find(h->second);
  return k == keys_.end() ? nullptr : &k->second;
}

std::expected<std::pair<RegKey, Disposition>, std::error_code> FileRegistry::create_key(
    const std::string& subkey) {
  std::lock_guard lock(mu_);
  if (auto e = take_fault(Op::CreateKey)) return std::unexpected(e);
  std::string path = normalize_path(subkey);
  std::string folded = fold(path);
  Disposition disp = Disposition::OpenedExisting;
  // Opening an existing key writes nothing to disk. Only a new key is saved, and it is taken out
  // again if the save fails, before any handle refers to it.
  if (!keys_.contains(folded)) {
    keys_[folded] = Key{path, {}};
    disp = Disposition::CreatedNew;
    if (auto e = persist()) {
      keys_.erase(folded);
      return std::unexpected(e);
    }
  }
  // Each call gets a number of its own, even for a key that is already open, and numbers are not
  // reused, so a closed handle can't come to mean another key.
  RegKey key{next_handle_++, false};
  handles_[key.handle] = folded;
  return std::pair{key, disp};
}

std::error_code FileRegistry::set_value(const RegKey& key, const std::string& name,
                                        std::uint32_t type, const std::vector<std::uint8_t>& data) {
  std::lock_guard lock(mu_);
  if (auto e = take_fault(Op::SetValue)) return e;
  Key* k = key_for(key);
  if (!k) return os_error(EBADF);
  auto folded = fold(name);
  auto old = k->values.find(folded);
  // A copy of the old value, needed both to put it back when the save fails and to keep the first
  // spelling: "Arrow" written again as "ARROW" is still stored as "Arrow".
  std::optional<Value> before;
  if (old != k->values.end()) before = old->second;
  std::string kept = before ? before->name : name;
  k->values[folded] = Value{kept, RegValue{type, data}};
  if (auto e = persist()) {
    if (before) {
      k->values[folded] = *before;
    } else {
      k->values.erase(folded);
    }
    return e;
  }
  return {};
}

std::expected<RegValue, std::error_code> FileRegistry::query_value(const RegKey& key,
                                                                   const std::string& name) {
  std::lock_guard lock(mu_);
  if (auto e = take_fault(Op::QueryValue)) return std::unexpected(e);
  Key* k = key_for(key);
  if (!k) return std::unexpected(os_error(EBADF));
  auto it = k->values.find(fold(name));
  if (it == k->values.end()) return std::unexpected(os_error(ENOENT));
  return it->second.value;
}

std::error_code FileRegistry::delete_value(const RegKey& key, const std::string& name) {
  std::lock_guard lock(mu_);
  if (auto e = take_fault(Op::DeleteValue)) return e;
  Key* k = key_for(key);
  if (!k) return os_error(EBADF);
  auto it = k->values.find(fold(name));
  if (it == k->values.end()) return os_error(ENOENT);
  // Copied before the erase, which destroys the entry the iterator points to; a failed save puts
  // the copy back.
  Value before = it->second;
  k->values.erase(it);
  if (auto e = persist()) {
    k->values[fold(name)] = before;
    return e;
  }
  return {};
}

// Predefined keys have no entry in handles_. Closing a handle twice does nothing the second time.
void FileRegistry::close_key(const RegKey& key) {
  if (key.predefined) return;
  std::lock_guard lock(mu_);
  handles_.erase(key.handle);
}

void FileRegistry::inject_failure(Op op, std::error_code error, int times, int after) {
  std::lock_guard lock(mu_);
  faults_[op] = Fault{error, times, after};
}

void FileRegistry::clear_failures() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::size_t FileRegistry::open_handles() const {
  std::lock_guard lock(mu_);
  return handles_.size();
}

// The caller holds mu_. Zero means no fault is set, a positive count runs down to zero, and a
// negative one keeps failing until clear.
std::error_code FakeSystemParams::take_fault() {
  if (fault_times_ == 0) return {};
  if (fault_times_ > 0) --fault_times_;
  return fault_;
}

// The call is recorded before the fault is looked at, so calls() lists failed calls too. The
// pointer is copied under the lock and used after it is released, so calls() and attach() need not
// wait while the desktop is changed.
std::error_code FakeSystemParams::reload_cursors(std::uint32_t win_ini) {
  DesktopPointer* pointer;
  {
    std::lock_guard lock(mu_);
    calls_.push_back({0x57, 0, win_ini});
    if (auto e = take_fault()) return e;
    pointer = pointer_;
  }
  return pointer ? pointer->sync(registry_) : std::error_code{};
}

std::error_code FakeSystemParams::set_cursor_size(std::uint32_t size, std::uint32_t win_ini) {
  DesktopPointer* pointer;
  {
    std::lock_guard lock(mu_);
    calls_.push_back({0x2029, size, win_ini});
    if (auto e = take_fault()) return e;
    pointer = pointer_;
  }
  // A size the desktop refused is not stored, as on Windows.
  if (pointer) {
    if (auto e = pointer->sync(registry_, size)) return e;
  }
  // Windows keeps the base size in the user's cursor key up to date.
  auto key = registry_.create_key("Control Panel\\Cursors");
  if (!key) return key.error();
  // The number as four bytes, lowest first, whatever the machine's own byte order: 300 is 0x12c
  // and becomes 2c 01 00 00.
  std::vector<std::uint8_t> dword{static_cast<std::uint8_t>(size & 0xff),
                                  static_cast<std::uint8_t>((size >> 8) & 0xff),
                                  static_cast<std::uint8_t>((size >> 16) & 0xff),
                                  static_cast<std::uint8_t>((size >> 24) & 0xff)};
  auto err = registry_.set_value(key->first, "CursorBaseSize", kRegDword, dword);
  registry_.close_key(key->first);
  return err;
}

void FakeSystemParams::resume_cursors(bool skin_applied) {
  DesktopPointer* pointer;
  {
    std::lock_guard lock(mu_);
    pointer = pointer_;
  }
  if (pointer) pointer->resume(registry_, skin_applied);
}

void FakeSystemParams::attach(DesktopPointer* pointer) {
  std::lock_guard lock(mu_);
  pointer_ = pointer;
}

std::vector<FakeSystemParams::Call> FakeSystemParams::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeSystemParams::inject_failure(std::error_code error, int times) {
  std::lock_guard lock(mu_);
  fault_ = error;
  fault_times_ = times;
}

void FakeSystemParams::clear() {
  std::lock_guard lock(mu_);
  calls_.clear();
  fault_ = {};
  fault_times_ = 0;
}

// A relative XDG_STATE_HOME is passed over, as it would make the file depend on the current
// folder.
std::filesystem::path default_registry_file() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path base;
  if (state && *state == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    base = "/tmp";
  }
  return base / "lumetto" / "registry.json";
}

// Made on first use and never deleted, so it remains usable by code that runs while the process
// exits.
FileRegistry& file_registry() {
  static FileRegistry* reg = new FileRegistry(default_registry_file());
  return *reg;
}

FakeSystemParams& fake_system_params() {
  static FakeSystemParams* sp = new FakeSystemParams(file_registry());
  return *sp;
}

Registry& registry() { return file_registry(); }
SystemParams& system_params() { return fake_system_params(); }

// The first call makes the pointer and later ones only replace its listener. The listener is set
// before attach, so the first sync through the system parameters already has it. The pointer is
// never deleted, which attach relies on, since it keeps a bare address.
void attach_desktop_pointer(CursorThemeListener on_theme) {
  static DesktopPointer* pointer = new DesktopPointer(PointerPaths::from_environment());
  pointer->set_theme_listener(std::move(on_theme));
  fake_system_params().attach(pointer);
}

}  // namespace app::platform
