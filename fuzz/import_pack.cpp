// Any bytes as a pack: the first byte chooses a file bundle, a lone zip, or a zip with an
// .inf beside it; picks of the proposal are then applied.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "skin/pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  std::vector<skin::PackInput> inputs;
  switch (data[0] % 3) {
    case 0: {
      auto bundle = skin::read_file_bundle(body);
      if (!bundle) return 0;
      inputs = std::move(*bundle);
      break;
    }
    case 1:
      inputs.push_back({"pack.zip", body});
      break;
    default:
      inputs.push_back({"Neon/scheme.inf", body});
      inputs.push_back({"Neon/arrow.cur", body});
      inputs.push_back({"pack.zip", body});
      break;
  }
  auto scan = skin::import_pack(inputs);
  if (!scan) return 0;
  (void)skin::apply_pack_picks(*scan, skin::proposal_picks(*scan));
  return 0;
}
