# cmake -DIN=icon.png -DOUT=window_icon.cpp -P embed_icon.cmake
# Writes the PNG as the byte table behind config::window_icon_png().
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include \"config/app_config.h\"\n\n"
  "namespace config {\nnamespace {\nconst std::uint8_t kIcon[] = {${bytes}};\n}\n"
  "std::span<const std::uint8_t> window_icon_png() { return kIcon; }\n}  // namespace config\n")
