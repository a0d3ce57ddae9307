// The digest of a skin's states, by which an unchanged skin is recognised.
#pragma once

#include <array>
#include <cstdint>

#include "skin/model.h"

namespace skin {

// SHA-256 over the states in role order; metadata is not hashed.
std::array<std::uint8_t, 32> skin_content_hash(const Skin& skin);

}  // namespace skin
