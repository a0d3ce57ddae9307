// The sample platform's lasting state: what a user gave it (sessions, profile, favourites,
// download record, uploads with their files and review states, AI works) survives a restart.
// Each request's changes are written in one transaction before its reply goes out; the tests'
// fake runs without a store and writes nothing.
#include <iostream>

#include "fake.h"

namespace fake {

namespace {

// Holds the row text for one upload, without its bytes: the package, cover and state pictures are
// stored as files, and only the state keys are listed here. The id is the row's key. load_store
// reads these same key names, so a field added here must be added there too.
json upload_record(const SkinUpload& s) {
  json states = json::array();
  for (const auto& [key, _png] : s.states) states.push_back(key);
  return {{"fields", s.fields},
          {"status", s.status},
          {"review", s.review},
          {"edit", s.edit},
          {"reviewReason", s.review_reason},
          {"editReason", s.edit_reason},
          {"reviewDueMs", s.review_due_ms},
          {"listedMs", s.listed_ms},
          {"createdMs", s.created_ms},
          {"version", s.version},
          {"readyMs", s.ready_ms},
          {"states", states},
          {"coverRev", s.cover_rev},
          {"coverUrl", s.cover_url},
          {"coverName", s.cover_name},
          {"coverMime", s.cover_mime}};
}

}  // namespace

// Without a store the file lives in memory only. With one, just the path is marked, and persist
// looks up the bytes later, so several changes to a path in one request cost a single write.
void Fake::put_file(const std::string& path, const std::string& mime, const std::string& bytes) {
  mem_files_[path] = {mime, bytes};
  if (store_) dirty_files_.insert(path);
}

// Paths with the same prefix are neighbours in the ordered map, so the walk stops at the first one
// that differs. End a directory prefix with '/': "uploads/1" would also match
// "uploads/10/skin.zip".
void Fake::drop_files(const std::string& prefix) {
  for (auto it = mem_files_.lower_bound(prefix);
       it != mem_files_.end() && it->first.rfind(prefix, 0) == 0;) {
    // Marked before the erase, which destroys the key. A dirty path that is no longer in
    // mem_files_ is how persist recognises a deletion.
    if (store_) dirty_files_.insert(it->first);
    it = mem_files_.erase(it);
  }
}

// Builds a full snapshot of the lasting state. Each table is present even when it has no rows, so
// emptying one shows up as a change. It takes no lock itself; persist calls it with mu_ held.
std::map<std::string, Store::Rows> Fake::lasting_tables() const {
  std::map<std::string, Store::Rows> t;
  auto& sessions = t["sessions"];
  for (const auto& token : tokens_) {
    auto phone = token_phone_.find(token);
    sessions.emplace_back(token, phone == token_phone_.end() ? "" : phone->second);
  }
  t["profile"] = {{"nickName", nick_name_},
                  {"avatarUrl", avatar_url_},
                  {"nextUpload", std::to_string(next_skin_upload_)}};
  auto& favourites = t["favourites"];
  for (const auto& id : favorites_) favourites.emplace_back(id, "");
  auto& downloads = t["downloads"];
  for (const auto& id : downloads_) downloads.emplace_back(id, "");
  auto& uploads = t["uploads"];
  for (const auto& [id, s] : skins_uploaded_) uploads.emplace_back(id, upload_record(s).dump());
  auto& ai = t["ai_works"];
  for (const auto& skin : ai_skins_) ai.emplace_back(skin.value("id", ""), skin.dump());
  return t;
}

bool Fake::load_store(std::string& error) {
  // With no store path store_ stays null, which makes persist return early and stops files from
  // being marked dirty.
  if (opts_.store.empty()) return true;
  std::string notice;
  store_ = Store::open(opts_.store, notice, error);
  if (!store_) return false;
  if (!notice.empty()) std::cerr << "fake-platform: " << notice << std::endl;
  // Files come first because the uploads below take their bytes from mem_files_. They are set
  // directly, as put_file would mark every one dirty and have it written back.
  for (auto& [path, file] : store_->files()) mem_files_[path] = {file.mime, std::move(file.data)};
  for (const auto& [token, phone] : store_->rows("sessions")) {
    tokens_.insert(token);
    if (!phone.empty()) token_phone_[token] = phone;
  }
  for (const auto& [key, value] : store_->rows("profile")) {
    if (key == "nickName") nick_name_ = value;
    if (key == "avatarUrl") avatar_url_ = value;
    if (key == "nextUpload") next_skin_upload_ = std::stoull(value);
  }
  for (const auto& [id, _] : store_->rows("favourites")) favorites_.insert(id);
  for (const auto& [id, _] : store_->rows("downloads")) downloads_.push_back(id);
  // A missing file gives an empty string, so a lost picture does not stop the load.
  auto file = [&](const std::string& path) {
    auto it = mem_files_.find(path);
    return it == mem_files_.end() ? std::string() : it->second.second;
  };
  for (const auto& [id, text] : store_->rows("uploads")) {
    // With exceptions off, bad JSON yields a discarded value that is not an object, so that row is
    // skipped and the rest still load.
    json r = json::parse(text, nullptr, false);
    if (!r.is_object()) continue;
    SkinUpload& s = skins_uploaded_[id];
    s.id = id;
    s.fields = r.value("fields", json::object());
    s.status = r.value("status", "done");
    s.review = r.value("review", "none");
    s.edit = r.value("edit", "");
    s.review_reason = r.value("reviewReason", "");
    s.edit_reason = r.value("editReason", "");
    s.review_due_ms = r.value("reviewDueMs", std::int64_t{0});
    s.listed_ms = r.value("listedMs", std::int64_t{0});
    s.created_ms = r.value("createdMs", std::int64_t{0});
    s.version = r.value("version", 0);
    s.ready_ms = r.value("readyMs", std::int64_t{0});
    s.cover_rev = r.value("coverRev", 0);
    s.cover_url = r.value("coverUrl", "");
    s.cover_name = r.value("coverName", "");
    s.cover_mime = r.value("coverMime", "");
    const std::string base = "uploads/" + id + "/";
    s.package = file(base + "skin.zip");
    if (!s.cover_name.empty()) s.cover = file(base + s.cover_name);
    // The pictures are found again by key: state "k" of upload "7" comes from
    // uploads/7/states/k.png.
    for (const auto& key : r.value("states", json::array()))
      s.states.emplace_back(key.get<std::string>(),
                            file(base + "states/" + key.get<std::string>() + ".png"));
  }
  for (const auto& [_id, text] : store_->rows("ai_works")) {
    json skin = json::parse(text, nullptr, false);
    if (skin.is_object()) ai_skins_.push_back(std::move(skin));
  }
  // What was just read is what the store holds.
  for (const auto& [name, rows] : lasting_tables()) written_[name] = json(rows).dump();
  return true;
}

void Fake::persist() {
  std::lock_guard lock(mu_);
  if (!store_) return;
  std::map<std::string, Store::Rows> changed;
  std::map<std::string, std::string> texts;
  // Tables are compared as JSON text with what was last written, and a table that differs is
  // passed on whole. This way code that changes the state need not report which table it touched.
  for (auto& [name, rows] : lasting_tables()) {
    std::string text = json(rows).dump();
    if (written_[name] == text) continue;
    texts[name] = std::move(text);
    changed[name] = std::move(rows);
  }
  std::map<std::string, std::optional<Store::File>> files;
  for (const auto& path : dirty_files_) {
    auto it = mem_files_.find(path);
    // nullopt stands for a file that was dropped since the last write.
    files[path] =
        it == mem_files_.end()
            ? std::nullopt
            : std::optional<Store::File>(Store::File{it->second.first, it->second.second});
  }
  if (changed.empty() && files.empty() && !files_cleared_) return;
  std::string error;
  if (!store_->write(changed, files, files_cleared_, error)) {
    // Kept dirty: the next request tries again.
    std::cerr << "fake-platform: cannot write " << opts_.store.string() << ": " << error
              << std::endl;
    return;
  }
  // Only a successful write may update these records; doing it earlier would make a failed change
  // look saved and it would not be tried again.
  for (auto& [name, text] : texts) written_[name] = std::move(text);
  dirty_files_.clear();
  files_cleared_ = false;
}

}  // namespace fake
