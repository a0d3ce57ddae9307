/*
 * Holds the platform's data in one SQLite connection, which a Store owns from opening until its
 * destructor closes it. Opening runs through open_file and prepare, which yield a ready connection
 * or a reason; on a refusal Store::open moves the existing file aside and tries once more. Reads
 * copy whole tables into memory, and write replaces whole tables inside one transaction. Table
 * names are spliced into SQL text because SQLite cannot bind them, so rows and write first check
 * them against Store::tables().
 */
#include "store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace fake {

namespace {

// There is no migration: raising this makes prepare refuse files stamped with the earlier number,
// and Store::open then moves them aside.
constexpr int kLayout = 1;  // PRAGMA user_version of the tables below

struct Stmt {
  Stmt(sqlite3* db, const std::string& sql) {
    // A statement that does not compile leaves s null, so callers test s before using it; the
    // reason stays in sqlite3_errmsg.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) s = nullptr;
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  sqlite3_stmt* s = nullptr;
};

// Copies the column out, since SQLite's pointer dies at the next step or finalize. The explicit
// length keeps embedded zero bytes, so this serves file data as well as text. NULL and zero-length
// values both give an empty string.
std::string text_of(sqlite3_stmt* s, int col) {
  const void* p = sqlite3_column_blob(s, col);
  const int n = sqlite3_column_bytes(s, col);
  return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

bool exec(sqlite3* db, const std::string& sql, std::string& error) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
  error = msg ? msg : sqlite3_errmsg(db);
  sqlite3_free(msg);
  return false;
}

// The single value of a one-row PRAGMA, or nullopt when SQLite refuses it.
std::optional<std::string> pragma(sqlite3* db, const std::string& name, std::string& error) {
  Stmt st(db, "PRAGMA " + name);
  if (!st.s) {
    error = sqlite3_errmsg(db);
    return std::nullopt;
  }
  const int rc = sqlite3_step(st.s);
  if (rc == SQLITE_ROW) return text_of(st.s, 0);
  // No row at all is an empty answer, kept apart from the nullopt of a failure.
  if (rc == SQLITE_DONE) return std::string();
  error = sqlite3_errmsg(db);
  return std::nullopt;
}

// Readies an opened file: a known layout that passes SQLite's own check, or a fresh layout
// in an empty file. Anything else is damage, described in `error`.
bool prepare(sqlite3* db, std::string& error) {
  sqlite3_busy_timeout(db, 5000);
  // A rolled-back journal and a full sync per commit: a process killed at any moment leaves
  // the last committed state, and nothing beside the file but its journal.
  if (!exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", error)) return false;
  // A healthy file gives the single row "ok"; otherwise the first row describes a problem and ends
  // up in the error.
  auto check = pragma(db, "quick_check", error);
  if (!check) return false;
  if (*check != "ok") {
    error = "integrity check: " + *check;
    return false;
  }
  auto version = pragma(db, "user_version", error);
  if (!version) return false;
  if (*version == std::to_string(kLayout)) {
    // Compiling the SELECT is enough to prove that the table and its columns exist, so nothing is
    // stepped.
    for (const auto& t : Store::tables()) {
      Stmt st(db, "SELECT key, value FROM " + t + " LIMIT 0");
      if (!st.s) {
        error = "table " + t + ": " + sqlite3_errmsg(db);
        return false;
      }
    }
    Stmt files(db, "SELECT path, mime, data FROM files LIMIT 0");
    if (!files.s) {
      error = std::string("table files: ") + sqlite3_errmsg(db);
      return false;
    }
    return true;
  }
  // SQLite raises schema_version on each schema change, so both numbers are 0 only in a database
  // with no tables yet. A foreign file with user_version 0 but tables of its own has a nonzero
  // schema_version and is refused, not built over.
  auto objects = pragma(db, "schema_version", error);
  if (!objects) return false;
  if (*version != "0" || *objects != "0") {
    error = "unknown layout " + *version;
    return false;
  }
  // The version number is set in the same transaction as the tables, so a process killed halfway
  // leaves an empty database, never a stamped but partial one.
  std::string sql = "BEGIN;";
  for (const auto& t : Store::tables())
    sql += "CREATE TABLE " + t + "(key TEXT NOT NULL, value TEXT NOT NULL);";
  // The primary key on path is what lets write replace a file through INSERT OR REPLACE; the key
  // column of the other tables is not unique.
  sql += "CREATE TABLE files(path TEXT PRIMARY KEY, mime TEXT NOT NULL, data BLOB NOT NULL);";
  sql += "PRAGMA user_version=" + std::to_string(kLayout) + "; COMMIT;";
  return exec(db, sql, error);
}

sqlite3* open_file(const std::filesystem::path& file, std::string& error) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK && prepare(db, error)) return db;
  // The message is read before the close that destroys it. A null db means SQLite could not even
  // allocate a handle, so only the code can be described. When prepare failed, its own error
  // stands.
  if (rc != SQLITE_OK) error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  sqlite3_close(db);
  return nullptr;
}

}  // namespace

const std::vector<std::string>& Store::tables() {
  // A name added here makes prepare refuse existing files, because their table is missing.
  static const std::vector<std::string> names = {"sessions",  "profile", "favourites",
                                                 "downloads", "uploads", "ai_works"};
  return names;
}

std::unique_ptr<Store> Store::open(const std::filesystem::path& file, std::string& notice,
                                   std::string& error) {
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::string damage;
  if (sqlite3* db = open_file(file, damage)) return std::unique_ptr<Store>(new Store(db));
  // With no file on disk there is nothing to set aside: creation itself failed.
  if (!std::filesystem::exists(file)) {
    error = "cannot create " + file.string() + ": " + damage;
    return nullptr;
  }
  // Kept for whoever wants to look at it; the sample starts again with nothing.
  const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Appending with += stays in the same directory: state.db becomes state.db.damaged-1700000000.
  auto kept = file;
  kept += ".damaged-" + std::to_string(stamp);
  std::filesystem::rename(file, kept, ec);
  if (ec) {
    error =
        file.string() + " is damaged (" + damage + ") and cannot be moved aside: " + ec.message();
    return nullptr;
  }
  // SQLite finds a journal by the database name plus "-journal". Moving both keeps the pair
  // together and keeps the old journal from sitting beside the fresh file.
  auto journal = file;
  journal += "-journal";
  if (std::filesystem::exists(journal)) {
    auto kept_journal = kept;
    kept_journal += "-journal";
    std::filesystem::rename(journal, kept_journal, ec);
  }
  notice = file.string() + " is damaged (" + damage + "); it is kept as " + kept.string() +
           " and the sample platform starts with empty data";
  std::string again;
  if (sqlite3* db = open_file(file, again)) return std::unique_ptr<Store>(new Store(db));
  error = "cannot create " + file.string() + ": " + again;
  return nullptr;
}

Store::~Store() { sqlite3_close(db_); }

// An unknown table gives no rows and no error. Since write empties a table before inserting, rowid
// order is the order in which the rows were handed to it.
Store::Rows Store::rows(const std::string& table) const {
  Rows out;
  if (std::find(tables().begin(), tables().end(), table) == tables().end()) return out;
  Stmt st(db_, "SELECT key, value FROM " + table + " ORDER BY rowid");
  while (st.s && sqlite3_step(st.s) == SQLITE_ROW)
    out.emplace_back(text_of(st.s, 0), text_of(st.s, 1));
  return out;
}

std::map<std::string, Store::File> Store::files() const {
  std::map<std::string, File> out;
  Stmt st(db_, "SELECT path, mime, data FROM files");
  while (st.s && sqlite3_step(st.s) == SQLITE_ROW)
    out[text_of(st.s, 0)] = {text_of(st.s, 1), text_of(st.s, 2)};
  return out;
}

bool Store::write(const std::map<std::string, Rows>& tables,
                  const std::map<std::string, std::optional<File>>& files, bool clear_files,
                  std::string& error) {
  // Names are checked before BEGIN, so a refusal leaves nothing to roll back.
  for (const auto& [name, _rows] : tables)
    if (std::find(Store::tables().begin(), Store::tables().end(), name) == Store::tables().end()) {
      error = "no table " + name;
      return false;
    }
  // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not halfway
  // through the changes.
  if (!exec(db_, "BEGIN IMMEDIATE", error)) return false;
  // Also reports a statement that never compiled: with s null it goes straight to the error text,
  // which is why body calls it on null statements.
  auto step = [&](Stmt& st) {
    if (st.s && sqlite3_step(st.s) == SQLITE_DONE) return true;
    error = sqlite3_errmsg(db_);
    return false;
  };
  auto body = [&] {
    for (const auto& [name, rows] : tables) {
      Stmt clear(db_, "DELETE FROM " + name);
      if (!step(clear)) return false;
      Stmt insert(db_, "INSERT INTO " + name + "(key, value) VALUES(?, ?)");
      for (const auto& [key, value] : rows) {
        if (!insert.s) return step(insert);
        // A stepped statement must be reset before SQLite accepts new bindings.
        sqlite3_reset(insert.s);
        // SQLITE_STATIC means SQLite does not copy the bytes; they belong to the caller's map,
        // which outlives the step.
        sqlite3_bind_text(insert.s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert.s, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        if (!step(insert)) return false;
      }
    }
    if (clear_files) {
      Stmt clear(db_, "DELETE FROM files");
      if (!step(clear)) return false;
    }
    // A path with a value goes to put and one without to drop. This runs after clear_files, so
    // clearing and passing one file leaves exactly that file.
    Stmt put(db_, "INSERT OR REPLACE INTO files(path, mime, data) VALUES(?, ?, ?)");
    Stmt drop(db_, "DELETE FROM files WHERE path = ?");
    for (const auto& [path, file] : files) {
      Stmt& st = file ? put : drop;
      if (!st.s) return step(st);
      sqlite3_reset(st.s);
      sqlite3_bind_text(st.s, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
      if (file) {
        sqlite3_bind_text(st.s, 2, file->mime.data(), static_cast<int>(file->mime.size()),
                          SQLITE_STATIC);
        sqlite3_bind_blob64(st.s, 3, file->data.data(), file->data.size(), SQLITE_STATIC);
      }
      if (!step(st)) return false;
    }
    return true;
  };
  // A failed COMMIT is rolled back like a failed body. ROLLBACK gets its own string so that the
  // first error reaches the caller.
  if (body() && exec(db_, "COMMIT", error)) return true;
  std::string ignored;
  exec(db_, "ROLLBACK", ignored);
  return false;
}

}  // namespace fake
