// One .zip of a pack: its accepted entries listed at once, their data inflated only when
// asked for, so that a scan holds one entry at a time rather than every zip unpacked.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "skin/import_error.h"

namespace skin {

struct ZipEntry {
  std::string name;            // decoded name, folders included
  std::uint64_t index = 0;     // in the archive
  std::uint64_t declared = 0;  // uncompressed size its headers declare
};

class ZipArchive {
 public:
  // Opens the archive over borrowed bytes (kept alive by the caller while this lives) and
  // lists it; every entry is opened once, and the declared sizes are checked against the
  // limits. Failures carry no `name` for the zip itself; the caller adds the zip's base name.
  static ImportResult<ZipArchive> open(std::span<const std::uint8_t> data);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  const std::vector<ZipEntry>& accepted() const { return accepted_; }   // .inf and images
  const std::vector<std::string>& ignored() const { return ignored_; }  // other entries' bases
  std::uint64_t declared_total() const { return declared_total_; }

  // Inflates one accepted entry. The bytes actually inflated meet the same limits as the
  // declared sizes, so headers that understate sizes end in the same errors as honest ones.
  ImportResult<std::vector<std::uint8_t>> read(const ZipEntry& entry);

 private:
  struct Handle;
  explicit ZipArchive(std::unique_ptr<Handle> handle);

  std::unique_ptr<Handle> handle_;
  std::vector<ZipEntry> accepted_;
  std::vector<std::string> ignored_;
  std::uint64_t declared_total_ = 0;
  std::uint64_t inflated_total_ = 0;
};

}  // namespace skin
