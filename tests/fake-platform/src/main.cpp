// fake-platform: the maker's web platform, WeChat's sign-in pages and the image and download
// hosts, on loopback only, for every test tier.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "fake.h"

namespace {

// One thread per connection: held and stalled requests must never starve the others.
// The HTTP library offers no hook on accepted sockets, so each new connection's task first
// turns Nagle's algorithm off on every stream socket of the process: otherwise a reply written
// in two pieces waits for the client's delayed acknowledgement (about 40 ms a request).
void disable_nagle_everywhere() {
  for (int fd = 3; fd < 4096; ++fd) {
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) continue;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
}

// The HTTP library (a shared build) listens with a queue of 5, so a burst of new connections
// (a try-on loading many images at once) waits for dropped handshakes to be retried. Listening
// again on a bound socket only lengthens its queue.
void lengthen_listen_queues() {
  for (int fd = 3; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening)
      ::listen(fd, 256);
  }
}

class ThreadPerTask : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    disable_nagle_everywhere();
    std::thread(std::move(fn)).detach();
  }
  void shutdown() override {}
};

void usage() {
  std::cerr << "usage: fake-platform --pki DIR [--port N] [--port-file FILE]\n"
               "                     [--http-port N] [--http-port-file FILE]\n"
               "                     [--data DIR] [--api-prefix /PATH] [--rcvbuf BYTES]\n"
               "                     [--asset-origin URL|http] [--store FILE] [--review-ms N]\n"
               "                     [--parent-pid PID] [--keep-alive-seconds N]\n";
}

bool write_port(const std::filesystem::path& file, int port) {
  if (file.empty()) return true;
  // Written whole and renamed, so a reader never sees half a number.
  auto tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << "\n";
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  fake::Options opts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--pki")
      opts.pki = next();
    else if (a == "--port")
      opts.port = std::stoi(next());
    else if (a == "--port-file")
      opts.port_file = next();
    else if (a == "--http-port")
      opts.http_port = std::stoi(next());
    else if (a == "--http-port-file") {
      opts.http_port_file = next();
      if (opts.http_port < 0) opts.http_port = 0;
    } else if (a == "--data")
      opts.data = next();
    else if (a == "--api-prefix")
      opts.api_prefix = next();
    else if (a == "--rcvbuf")
      opts.rcvbuf = std::stoi(next());
    else if (a == "--asset-origin")
      opts.asset_origin = next();
    else if (a == "--store")
      opts.store = next();
    else if (a == "--review-ms")
      opts.review_ms = std::stoll(next());
    else if (a == "--keep-alive-seconds")
      opts.keep_alive_seconds = std::stoi(next());
    else if (a == "--parent-pid") {
      // A test's fake ends with the test, however the test ends (a crash, a time-out's kill).
      const pid_t parent = std::stoi(next());
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) return 0;  // the parent is gone already
    } else {
      usage();
      return 2;
    }
  }
  if (opts.pki.empty()) {
    usage();
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);

  fake::Fake fake(opts);
  std::string error;
  if (!fake.init(error)) {
    std::cerr << "fake-platform: " << error << "\n";
    return 1;
  }

  auto cert = (opts.pki / "server.pem").string();
  auto key = (opts.pki / "server-key.pem").string();
  httplib::SSLServer https(cert.c_str(), key.c_str());
  if (!https.is_valid()) {
    std::cerr << "fake-platform: cannot load " << cert << " / " << key << "\n";
    return 1;
  }
  httplib::Server http;
  for (httplib::Server* s : {static_cast<httplib::Server*>(&https), &http}) {
    s->new_task_queue = [] { return new ThreadPerTask; };
    s->set_read_timeout(120, 0);
    s->set_write_timeout(120, 0);
    // The library watches an idle kept-alive connection with a 10 ms poll until this runs out,
    // so every open connection costs CPU between requests.
    s->set_keep_alive_timeout(opts.keep_alive_seconds);
    s->set_keep_alive_max_count(1000);
    s->set_payload_max_length(std::size_t{1} << 30);
    if (opts.rcvbuf > 0) {
      int size = opts.rcvbuf;
      s->set_socket_options([size](socket_t sock) {
        httplib::default_socket_options(sock);
        // Accepted sockets inherit it: a small window makes "stop reading" stall the sender.
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      });
    }
  }
  fake.register_routes(https, true);
  fake.register_routes(http, false);

  int port = opts.port == 0 ? https.bind_to_any_port("127.0.0.1")
                            : (https.bind_to_port("127.0.0.1", opts.port) ? opts.port : -1);
  if (port <= 0) {
    std::cerr << "fake-platform: cannot bind 127.0.0.1:" << opts.port << "\n";
    return 1;
  }
  int http_port = -1;
  if (opts.http_port >= 0) {
    http_port = opts.http_port == 0
                    ? http.bind_to_any_port("127.0.0.1")
                    : (http.bind_to_port("127.0.0.1", opts.http_port) ? opts.http_port : -1);
    if (http_port <= 0) {
      std::cerr << "fake-platform: cannot bind 127.0.0.1:" << opts.http_port << "\n";
      return 1;
    }
  }
  fake.set_ports(port, http_port);
  lengthen_listen_queues();
  std::thread http_thread;
  if (http_port > 0) http_thread = std::thread([&] { http.listen_after_bind(); });
  // Port files last: once they exist, both ports accept connections.
  if (!write_port(opts.http_port_file, http_port) || !write_port(opts.port_file, port)) {
    std::cerr << "fake-platform: cannot write the port file\n";
    return 1;
  }
  std::cout << "fake-platform https://127.0.0.1:" << port;
  if (http_port > 0) std::cout << " http://127.0.0.1:" << http_port;
  std::cout << std::endl;
  https.listen_after_bind();
  if (http_thread.joinable()) {
    http.stop();
    http_thread.join();
  }
  return 0;
}
