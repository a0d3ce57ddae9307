// A minisign key pair made with Debian's `minisign` for one test, and signatures made with it.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "temp_dir.h"

namespace app::testing {

class MinisignKey {
 public:
  // A key pair without a password, in a fresh folder.
  static MinisignKey make() {
    MinisignKey k;
    k.dir_ = make_temp_dir("lumetto-minisign-");
    run("minisign -G -W -p '" + k.pub_path() + "' -s '" + k.secret_path() + "'");
    return k;
  }

  std::string pub_path() const { return (dir_ / "key.pub").string(); }
  std::string secret_path() const { return (dir_ / "key.sec").string(); }
  // The public-key file's text, and that text in base64 as the configuration keeps it.
  std::string public_file() const { return read(pub_path()); }
  std::string public_base64() const {
    const std::string out = (dir_ / "key.pub.b64").string();
    run("base64 -w0 '" + pub_path() + "' > '" + out + "'");
    return read(out);
  }

  // The whole .minisig text for these bytes.
  std::string sign(const std::string& data, const std::string& trusted = "timestamp:1") const {
    const auto file = dir_ / ("data" + std::to_string(counter_++));
    std::ofstream(file, std::ios::binary) << data;
    run("minisign -S -s '" + secret_path() + "' -m '" + file.string() + "' -t '" + trusted +
        "' -x '" + file.string() + ".minisig'");
    return read(file.string() + ".minisig");
  }
  std::filesystem::path dir() const { return dir_; }

 private:
  static void run(const std::string& cmd) {
    const std::string quiet = "(" + cmd + ") </dev/null >/dev/null 2>&1";
    const int rc = std::system(quiet.c_str());
    if (rc != 0) throw std::runtime_error("failed: " + cmd);
  }
  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  std::filesystem::path dir_;
  mutable int counter_ = 0;
};

}  // namespace app::testing
