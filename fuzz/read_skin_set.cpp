// Feeds arbitrary bytes to the skin package reader: it must refuse or read, never crash or
// write outside its scratch folder.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "skin/content_hash.h"
#include "skin/manifest.h"
#include "skin/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                              ("fuzz-read-skin-set-" + std::to_string(::getpid())) /
                                              "edit";
  auto result = skin::read_skin_set(std::span(data, size), folder);
  if (result) (void)skin::skin_content_hash(*result);
  // The manifest reader alone, on the same bytes.
  (void)skin::parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
