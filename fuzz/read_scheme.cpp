// Any bytes as a Windows scheme file, and every name of it through the alias matcher.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "skin/scheme.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const skin::Scheme scheme = skin::read_scheme(std::span<const std::uint8_t>(data, size));
  for (const auto& [reg, file] : scheme.files) (void)skin::alias_role(file);
  (void)skin::alias_role(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
