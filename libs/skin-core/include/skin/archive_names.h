// Entry names of zip archives made on Windows: UTF-8 when every name is valid UTF-8, otherwise
// the whole archive is read as GBK (code page 936), which Chinese Windows tools write.
#pragma once

#include <string>
#include <vector>

namespace skin {

std::vector<std::string> decode_archive_names(const std::vector<std::string>& raw);

}  // namespace skin
