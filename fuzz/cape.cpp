// The .cape reader on arbitrary bytes, XML and binary property lists alike.
#include "skin/cape.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto skin = skin::read_cape(std::span(data, size));
  if (skin && !skin->states.contains(skin::CursorRole::kArrow)) __builtin_trap();
  return 0;
}
