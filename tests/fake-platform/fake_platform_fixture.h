// Starts and stops the fake platform from a test: a fresh process on free loopback ports, a
// test PKI (made once per test program), an optional data folder, and the admin calls.
// Header-only; needs nlohmann-json and POSIX. Link the CMake target fake-platform-fixture, or
// define LUMETTO_BINARY_DIR / LUMETTO_SOURCE_DIR as the test folders of this project do.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Runs one fake-platform child process for each FakePlatform object and talks to its plain HTTP
// port. The constructor gets the shared keys, makes a work folder, fills a data folder if asked,
// spawns the binary and waits for its port file, so a constructed object knows both ports. The
// admin helpers go through admin, request and http_call, and http_call opens a new socket for each
// call. The destructor sends SIGTERM, reaps the child and removes the work folder. The keys are
// made once per process and outlive the single fakes, while ports, folder and pid belong to one
// object.
extern char** environ;

namespace lumetto::testing {

struct FakePlatformOptions {
  // Folder the fake serves content from (catalog.json, img/, files/, packs/). Empty: none,
  // unless make_data is set, which fills a fresh folder with make-test-data.py.
  std::string data_dir;
  // Has an effect only while data_dir is empty; a folder that is given wins and is used as it is.
  bool make_data = false;
  std::string api_prefix;               // e.g. "/api" when the API base has a path
  std::vector<std::string> extra_args;  // passed to the fake as they are
};

struct HttpReply {
  int status = 0;
  std::string body;
  // Parsing runs with exceptions off: a body that is not JSON gives a discarded value instead of a
  // throw, so admin can still report the status and the raw body.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// Owns a child process and a folder on disk, hence no copying: two owners would signal and wait
// for the same pid and delete the same folder.
class FakePlatform {
 public:
  explicit FakePlatform(FakePlatformOptions opts = {}) : opts_(std::move(opts)) { start(); }
  ~FakePlatform() { stop(); }
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // The environment variable wins over the paths built in at compile time, so one test build can
  // be pointed at another binary. With neither macro defined the call throws, rather than the
  // header failing to compile.
  static std::string binary() {
    if (const char* env = std::getenv("LUMETTO_FAKE_PLATFORM")) return env;
#if defined(LUMETTO_FAKE_PLATFORM_BIN)
    return LUMETTO_FAKE_PLATFORM_BIN;
#elif defined(LUMETTO_BINARY_DIR)
    return std::string(LUMETTO_BINARY_DIR) + "/tests/fake-platform/fake-platform";
#else
    throw std::runtime_error("set LUMETTO_FAKE_PLATFORM to the fake-platform binary");
#endif
  }
  // The result is put between single quotes in shell commands, so the path may hold spaces but no
  // single quote.
  static std::string script_dir() {
#if defined(LUMETTO_FAKE_PLATFORM_DIR)
    return LUMETTO_FAKE_PLATFORM_DIR;
#elif defined(LUMETTO_SOURCE_DIR)
    return std::string(LUMETTO_SOURCE_DIR) + "/tests/fake-platform";
#else
    throw std::runtime_error("no path to the fake-platform scripts");
#endif
  }

  // The test PKI, made once per process and shared by every fake it starts.
  static const std::filesystem::path& shared_pki() {
    // With call_once, threads that start fakes at the same moment wait for the one that makes the
    // keys. If the lambda throws, the flag stays unset and the next caller tries again.
    static std::once_flag once;
    static std::filesystem::path dir;
    std::call_once(once, [] {
      // A folder named by LUMETTO_FAKE_PKI is made once and kept, to save key generation.
      if (const char* given = std::getenv("LUMETTO_FAKE_PKI"); given && *given) {
        dir = given;
        // The private key stands for the whole set: while it exists the script is not run, and
        // deleting it makes the next run generate the keys again.
        if (std::filesystem::exists(dir / "api-private.pem")) return;
        std::filesystem::create_directories(dir);
        std::string cmd = "bash '" + script_dir() + "/make-test-pki.sh' '" + dir.string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-test-pki.sh failed");
        return;
      }
      dir = make_temp_dir("lumetto-pki-");
      std::string cmd = "bash '" + script_dir() + "/make-test-pki.sh' '" + dir.string() + "'";
      if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-test-pki.sh failed");
      // Reached for the temporary folder alone, since the branch for a given folder has returned.
      // It is registered after dir was constructed, so it runs before dir is destroyed.
      std::atexit([] {
        std::error_code ec;
        if (!std::getenv("LUMETTO_KEEP_FAKE")) std::filesystem::remove_all(dir, ec);
      });
    });
    return dir;
  }

  // https://127.0.0.1:PORT (with the API prefix when one was given).
  std::string base_url() const { return origin() + opts_.api_prefix; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string http_origin() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
  int port() const { return port_; }
  int http_port() const { return http_port_; }
  std::filesystem::path pki_dir() const { return shared_pki(); }
  std::string ca_path() const { return (shared_pki() / "ca.pem").string(); }
  std::string public_key_path() const { return (shared_pki() / "api-public.pem").string(); }
  std::string private_key_path() const { return (shared_pki() / "api-private.pem").string(); }
  std::string public_key_pem() const { return read_file(shared_pki() / "api-public.pem"); }
  const std::string& data_dir() const { return data_dir_; }
  std::filesystem::path work_dir() const { return work_; }

  // Plain HTTP on the second port; the admin endpoints live under /__fake/.
  HttpReply request(const std::string& method, const std::string& target,
                    const std::string& body = {},
                    const std::string& content_type = "application/json") const {
    return http_call(http_port_, method, target, body, content_type);
  }
  // The path is written without a leading slash, as it follows /__fake/. A null body sends
  // nothing, while an empty object sends "{}". A status other than 200 becomes an exception, so a
  // failed set-up call cannot pass unnoticed.
  nlohmann::json admin(const std::string& method, const std::string& path,
                       const nlohmann::json& body = nullptr) const {
    HttpReply r = request(method, "/__fake/" + path, body.is_null() ? "" : body.dump());
    nlohmann::json j = r.json();
    if (r.status != 200)
      throw std::runtime_error("admin " + method + " " + path + ": " + std::to_string(r.status) +
                               " " + r.body);
    return j;
  }

  nlohmann::json log(const std::string& path_pattern = {}) const {
    return admin("GET", "log" + (path_pattern.empty() ? "" : "?path=" + path_pattern))["entries"];
  }
  void clear_log() const { admin("POST", "log/clear"); }
  // A positive value puts the fake's clock ahead of local time: with 45000 its Date header reads
  // 45 s later.
  void set_skew_ms(long long ms) const { admin("POST", "clock", {{"skew_ms", ms}}); }
  void set_skew_tolerance_ms(long long ms) const { admin("POST", "clock", {{"tolerance_ms", ms}}); }
  void script_clock_skew(int count) const { admin("POST", "clock-skew", {{"count", count}}); }
  void add_fault(const nlohmann::json& fault) const { admin("POST", "faults", fault); }
  void clear_faults() const { admin("DELETE", "faults"); }
  void script_poll(const nlohmann::json& replies) const {
    admin("POST", "wechat/poll", {{"replies", replies}});
  }
  void config(const nlohmann::json& settings) const { admin("POST", "config", settings); }
  nlohmann::json uploads() const { return admin("GET", "uploads")["uploads"]; }
  nlohmann::json sessions() const { return admin("GET", "sessions")["sessions"]; }
  nlohmann::json state() const { return admin("GET", "state"); }
  void reset() const { admin("POST", "reset"); }

  // Ends the process with SIGKILL, as a crash would; the work folder stays until destruction.
  void kill_hard() {
    // Without this check kill would get pid -1, which addresses every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Reaping here means the process is gone on return, so another fake can open the same store at
    // once. Clearing pid_ keeps stop() from signalling a number the system may have given to
    // someone else.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // What the process printed so far (its standard output and error).
  std::string output() const { return read_file(work_ / "fake.log"); }
  // Environment for the application under test (QL_API_BASE, QL_API_PUBKEY and friends).
  std::vector<std::pair<std::string, std::string>> app_environment() const {
    // The public key travels as PEM text, the CA as a path. The CA is named twice because the curl
    // tool reads CURL_CA_BUNDLE and OpenSSL reads SSL_CERT_FILE. The redirect is built on
    // origin(), so it carries no API prefix.
    return {{"QL_API_BASE", base_url()},
            {"QL_API_PUBKEY", public_key_pem()},
            {"QL_WECHAT_REDIRECT", origin() + "/clientCallback.html"},
            {"CURL_CA_BUNDLE", ca_path()},
            {"SSL_CERT_FILE", ca_path()}};
  }

  // Raw HTTP over loopback, enough for the admin calls and the fake's plain port.
  static HttpReply http_call(int port, const std::string& method, const std::string& target,
                             const std::string& body, const std::string& content_type) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      throw std::runtime_error("cannot connect to the fake platform");
    }
    // "Connection: close" is what ends the receive loop below, which reads until the peer closes
    // and does not look at Content-Length.
    std::string req = method + " " + target +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: close\r\n";
    // A POST with an empty body still announces Content-Length: 0, so the server does not wait for
    // one; a GET without a body leaves both headers out.
    if (!body.empty() || method == "POST")
      req += "Content-Type: " + content_type +
             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    // send may take a part of the data, so the loop goes on from the byte after the last one
    // accepted. MSG_NOSIGNAL turns a closed connection into an error return instead of SIGPIPE.
    for (std::size_t sent = 0; sent < req.size();) {
      ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        ::close(fd);
        throw std::runtime_error("send to the fake platform failed");
      }
      sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // A receive error ends the loop like a normal close; what has arrived by then is judged by
      // the check of the head.
      if (n <= 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    HttpReply r;
    auto head_end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos)
      throw std::runtime_error("bad reply from the fake platform");
    // In "HTTP/1.1 200 OK" nine characters precede the three digits of the status.
    r.status = std::stoi(raw.substr(9, 3));
    std::string head = raw.substr(0, head_end);
    r.body = raw.substr(head_end + 4);
    std::string lower;
    // Header names ignore case, so the search runs on a lowered copy.
    for (char ch : head) lower.push_back(static_cast<char>(std::tolower(ch)));
    if (lower.find("transfer-encoding: chunked") != std::string::npos) {
      // Joins the chunks. In "5\r\nhello\r\n0\r\n\r\n" the first eol is 1 and len is 5, the bytes
      // start at 3 and pos moves to 1 + 2 + 5 + 2 = 10, where the size 0 ends the loop. Sizes are
      // hexadecimal.
      std::string out;
      std::size_t pos = 0;
      while (pos < r.body.size()) {
        auto eol = r.body.find("\r\n", pos);
        std::size_t len = std::stoul(r.body.substr(pos, eol - pos), nullptr, 16);
        if (len == 0) break;
        out += r.body.substr(eol + 2, len);
        pos = eol + 2 + len + 2;
      }
      r.body = out;
    }
    return r;
  }

  // A file that cannot be opened gives an empty string, not an error.
  static std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  static std::filesystem::path make_temp_dir(const std::string& prefix) {
    // mkdtemp replaces the six X characters in place, so this string is both the template and the
    // resulting path.
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return templ;
  }

 private:
  void start() {
    // The fake cuts connections on purpose; a write to one must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    const auto& pki = shared_pki();
    work_ = make_temp_dir("lumetto-fake-");
    data_dir_ = opts_.data_dir;
    if (data_dir_.empty() && opts_.make_data) {
      // Generated data lies inside the work folder, so stop() removes it along with the rest.
      data_dir_ = (work_ / "data").string();
      std::string cmd = "/usr/bin/python3 '" + script_dir() + "/make-test-data.py' '" + data_dir_ +
                        "' > '" + (work_ / "data.log").string() + "' 2>&1";
      if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-test-data.py failed");
    }
    auto port_file = work_ / "port";
    auto http_port_file = work_ / "http-port";
    // Port 0 lets the system pick a free port, so several fakes can run at once; the numbers
    // chosen come back through the two files.
    std::vector<std::string> args = {binary(),
                                     "--pki",
                                     pki.string(),
                                     "--port",
                                     "0",
                                     "--port-file",
                                     port_file.string(),
                                     "--http-port-file",
                                     http_port_file.string()};
    if (!data_dir_.empty()) args.insert(args.end(), {"--data", data_dir_});
    if (!opts_.api_prefix.empty()) args.insert(args.end(), {"--api-prefix", opts_.api_prefix});
    // A test program that crashes or is killed on a time-out takes its fake with it.
    args.insert(args.end(), {"--parent-pid", std::to_string(getpid())});
    args.insert(args.end(), opts_.extra_args.begin(), opts_.extra_args.end());
    // These pointers lead into the strings of args, so args must not change between here and the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = (work_ / "fake.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open above: descriptor 2 becomes a copy of 1 once 1 is the log, so both
    // streams end in one file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn does not search PATH, so binary() has to give a path. Passing environ lets the
    // child see the test's environment.
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(port_file)) {
      int status = 0;
      // WNOHANG polls without blocking, so a child that dies early is noticed at the next turn and
      // its log goes into the exception, instead of ten seconds being spent. The call has reaped
      // it, hence the reset of pid_.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("fake-platform exited: " + read_file(log));
      }
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        throw std::runtime_error("fake-platform did not start: " + read_file(log));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    port_ = std::stoi(read_file(port_file));
    http_port_ = std::stoi(read_file(http_port_file));
  }

  // Works after kill_hard too, since pid_ is then -1 and just the folder is left to remove.
  // Waiting for the child comes before the removal, so nothing writes into the folder while it is
  // deleted.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    // LUMETTO_KEEP_FAKE leaves the folder and its log for inspection.
    if (!work_.empty() && !std::getenv("LUMETTO_KEEP_FAKE")) std::filesystem::remove_all(work_, ec);
  }

  FakePlatformOptions opts_;
  std::filesystem::path work_;
  std::string data_dir_;
  // -1 means there is no child to signal or wait for.
  pid_t pid_ = -1;
  int port_ = 0;
  int http_port_ = 0;
};

}  // namespace lumetto::testing
