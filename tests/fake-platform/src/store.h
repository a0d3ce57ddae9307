// The sample platform's lasting state in one SQLite file: small tables of key and text value
// (sessions, favourites, profile, upload records, AI works) and the files it serves (packages,
// covers, state images, avatars). Every change of a request is one transaction.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace fake {

class Store {
 public:
  using Rows = std::vector<std::pair<std::string, std::string>>;
  struct File {
    std::string mime, data;
  };
  // The tables kept; Rows of any other name are refused.
  static const std::vector<std::string>& tables();

  // Opens or creates the file. A file that SQLite cannot read as a healthy database of this
  // layout is renamed beside itself (`<name>.damaged-<time>`) and a fresh one started;
  // `notice` then says so. Fails (nullptr, `error`) only when no database can be made at all.
  static std::unique_ptr<Store> open(const std::filesystem::path& file, std::string& notice,
                                     std::string& error);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Rows rows(const std::string& table) const;
  std::map<std::string, File> files() const;

  // One transaction: each table named in `tables` gets exactly those rows; each file named in
  // `files` is written (or, without a value, removed); `clear_files` removes every file first.
  bool write(const std::map<std::string, Rows>& tables,
             const std::map<std::string, std::optional<File>>& files, bool clear_files,
             std::string& error);

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace fake
