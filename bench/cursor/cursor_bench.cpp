// Prints the figures of cursor application and try-on against their targets:
//  - the install job of a 5 MB pack (< 200 ms);
//  - cursor_apply of a 20 MB pack from the loopback fake: the time beyond the transfer itself;
//  - render_try_on_item of one 256 px frame (< 10 ms);
//  - tryon_load of 17 cold states from the loopback image host (< 300 ms), and cached (< 2 ms);
//  - peak memory while tryon_load runs over 200 different skins with the cache bound in force.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "../../tests/fake-platform/fake_platform_fixture.h"
#include "../../tests/support/fake_shell.h"
#include "app/app_state.h"
#include "app/router.h"
#include "commands/cursor_apply.h"
#include "commands/cursor_commands.h"
#include "commands/cursor_pack.h"
#include "platform/linux/registry_store.h"
#include "ql/http_client.h"
#include "ql/session.h"
#include "ql/tryon.h"
#include "shell/command_table.h"
#include "skin/png.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The floating-point period keeps fractions of a millisecond, such as 1.5 for 1,500 microseconds,
// which the targets of a few milliseconds need.
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sorts its own copy and takes the middle value, index 7 of 15. For an even count it takes the
// upper of the two middle ones, index 20 of 40. The input must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// On Linux ru_maxrss is in KiB and is the peak since the process began. It never falls, so a later
// reading includes the peaks of the parts that ran earlier.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A file that cannot be opened gives an empty string and no error.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A pack of the given size: cursor files, the config and incompressible filler, zipped by
// Info-ZIP with the password for `pack.zip`.
std::string make_pack(const fs::path& work, std::size_t filler) {
  // The filler size is in both the folder and the archive name, so the 5 MB and 20 MB packs do not
  // overwrite each other.
  auto root = work / ("src-" + std::to_string(filler));
  fs::create_directories(root);
  // Each of these streams is a temporary that closes at the end of its statement, so the files are
  // complete on disk before zip reads them.
  std::ofstream(root / "arrow.ani", std::ios::binary) << std::string(40000, 'a');
  std::ofstream(root / "hand.cur", std::ios::binary) << std::string(40000, 'h');
  std::ofstream(root / "quillon-config.json")
      << R"({"name":"Bench","configData":[{"objKey":"Arrow","fileName":"arrow.ani"},)"
         R"({"objKey":"Hand","fileName":"hand.cur"}]})";
  // A fixed seed gives the same filler on every run, which keeps the figures comparable. Random
  // bytes hardly compress, so the archive stays about as large as the filler.
  std::mt19937 rng(1);
  std::string bytes(filler, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  std::ofstream(root / "filler.bin", std::ios::binary) << bytes;
  auto out = work / ("pack-" + std::to_string(filler) + ".zip");
  // The cd makes zip store bare names, which is how the config refers to arrow.ani and hand.cur.
  // With full paths the entries would not match it.
  const std::string cmd = "cd '" + root.string() + "' && zip -q -X -P '" +
                          *app::derive_pack_password("pack.zip") + "' '" + out.string() +
                          "' arrow.ani hand.cur quillon-config.json filler.bin";
  // Nothing in main catches this, so the run stops here when zip is not installed or fails.
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("zip failed");
  return read_text(out);
}

// Draws a coloured disc on a transparent ground. The seed changes only the second and third colour
// bytes, so pictures of one size keep the same shape but differ in content.
skin::Frame cursor_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  skin::Frame f;
  f.width = w;
  f.height = h;
  // Widened to size_t before multiplying, so a large picture cannot overflow 32 bits. All bytes
  // start at zero, which leaves the pixels skipped below fully transparent.
  f.pixels.assign(std::size_t{w} * h * 4, 0);
  // For 250 x 250 the radius is 105, which leaves 20 transparent pixels between the disc and each
  // side.
  const double r = std::min(w, h) * 0.42;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Measured from pixel centres, which keeps the disc symmetric: at width 250, columns 124 and
      // 125 are both half a pixel from the middle.
      const double d = std::hypot(x + 0.5 - w * 0.5, y + 0.5 - h * 0.5);
      if (d > r) continue;
      std::uint8_t* p = f.pixels.data() + (std::size_t{y} * w + x) * 4;
      // A ramp across the width that stays within a byte: at width 250 the last column gives 249 *
      // 255 / 250 = 253.
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>((y + seed * 31) % 256);
      // 53 is odd, so seeds below 256 each give a different value here, and the 17 pictures
      // written for try-on are all different. Seed 16 gives 848 % 256 = 80.
      p[2] = static_cast<std::uint8_t>(seed * 53 % 256);
      // The outer 1.5 pixels are half transparent, so the pictures hold partial alpha as well as
      // fully clear and fully opaque pixels.
      p[3] = d > r - 1.5 ? 128 : 255;
    }
  return f;
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A bare loopback HTTP/1.0 host for the same images, with a listen queue long enough for a
// burst of 17 connections (the fake's is 5, so a burst there waits for SYN retransmission).
class BurstHost {
 public:
  explicit BurstHost(const fs::path& dir) : dir_(dir) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed address leaves the port at 0, so the kernel picks a free one and no fixed port
    // can clash with another program.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 128);
    // Reads the chosen port back. This must come after bind, since there is no port to report
    // before it.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started after listen, so a connection made as soon as the constructor returns waits in the
    // queue even if accept has not been reached yet.
    std::thread([this] { serve(); }).detach();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Gives each connection a thread of its own, so a burst of 17 is served in parallel and one slow
  // transfer does not hold up the others. A failed accept ends the loop.
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // The descriptor is captured by value, because the loop has moved on to the next connection
      // while this thread still uses its own.
      std::thread([this, c] {
        std::string req;
        char buf[4096];
        // The request head may arrive in several pieces, so this reads until the blank line that
        // ends it, or until the peer closes or an error occurs.
        while (req.find("\r\n\r\n") == std::string::npos) {
          auto n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          req.append(buf, static_cast<std::size_t>(n));
        }
        const auto sp = req.find(' ');
        // Cuts the path out of the request line, up to the query or the next space. For "GET
        // /s3.png?skin=b1 HTTP/1.1" sp is 3 and the question mark is at 11, so 7 characters from 4
        // give "/s3.png".
        std::string path = req.substr(sp + 1, req.find_first_of("? ", sp + 1) - sp - 1);
        // Only the last path component is used, so files are looked up directly in dir_. The query
        // was dropped, so every skin name gets the same picture under a different URL.
        const std::string body = read_text(dir_ / fs::path(path).filename());
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        const std::string all = head + body;
        for (std::size_t sent = 0; sent < all.size();) {
          // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a peer that
          // has gone away an error return; otherwise SIGPIPE would end the whole bench.
          auto n = ::send(c, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        ::close(c);
      }).detach();
    }
  }
  fs::path dir_;
  int fd_ = -1;
  int port_ = 0;
};

struct Harness {
  app::testing::FakeShell shell;
  // Initialised from shell, so it must stay declared after it: members are built in order of
  // declaration and destroyed in reverse.
  app::Router router{shell};
  std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

  Harness(const std::string& base, std::shared_ptr<ql::HttpClient> client, const fs::path& data) {
    state->api = ql::ApiClient{base, "2.0.0", std::move(client)};
    state->data_dir = data;
    state->session =
        std::make_shared<ql::SessionStore>(data / "session.json", std::string("tok"), false);
    // The state is filled in before the router receives it, and both steps are finished before the
    // first call.
    router.set_state(state);
    app::register_commands(router, app::Area::Cursor);
  }
  // Sends one command through the router and blocks until its answer, so a time taken around it
  // includes the dispatch and the wait.
  app::Answer call(const std::string& name, json args) {
    app::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.window = "main";
    // Shared with the callback, so the promise lives until set_value has returned. The waiting
    // thread may wake and leave this function before that point.
    auto done = std::make_shared<std::promise<app::Answer>>();
    auto fut = done->get_future();
    router.invoke(std::move(c), [done](app::Answer a) { done->set_value(std::move(a)); });
    return fut.get();
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Optional part names (install, apply, render, load, memory) run only those parts.
  auto wanted = [&](const char* part) {
    // Without arguments every part runs.
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]) == part) return true;
    return false;
  };
  // Everything the run writes on purpose goes below this folder, so the single remove_all at the
  // end clears it.
  const fs::path work = lumetto::testing::FakePlatform::make_temp_dir("lumetto-cursor-bench-");
  ::setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
  ::unsetenv("SystemRoot");

  // 1. The install job of a 5 MB pack.
  if (wanted("install")) {
    const std::string pack = make_pack(work, 5u << 20);
    app::platform::FileRegistry reg(work / "bench-registry.json");
    app::platform::FakeSystemParams sp(reg);
    app::CursorPlatform p{&reg, &sp};
    const auto password = *app::derive_pack_password("pack.zip");
    // A view of the archive bytes and not a copy, so pack must stay alive and unchanged through
    // the loop.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pack.data()),
                                              pack.size());
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
      // A new folder for each round, so no install finds the files of an earlier one in its place.
      const auto folder = work / "install" / "cursors" / ("b-" + std::to_string(i));
      const auto t0 = Clock::now();
      auto r = app::apply_cursor_pack(p, bytes, password, folder, work / "install" / "cursors");
      // Recorded before the result is checked, so a failed install still enters the median. A
      // printed failure line means the figure is not to be relied on.
      times.push_back(ms_since(t0));
      if (!r) std::printf("install failed: %s\n", r.error().message().c_str());
    }
    std::printf("install job, %.1f MB pack: median %.1f ms (target < 200 ms)\n",
                pack.size() / 1048576.0, median(times));
  }

  // Output streams do not create folders, so these must exist before the later parts write packs
  // and pictures into them.
  fs::create_directories(work / "fake" / "packs");
  fs::create_directories(work / "fake" / "files");
  fs::create_directories(work / "fake" / "img");
  lumetto::testing::FakePlatformOptions options;
  options.data_dir = (work / "fake").string();
  lumetto::testing::FakePlatform fake(options);
  // The values come from the running fake, and they are set before the client and the harnesses
  // are created, so anything that reads the environment at creation sees them.
  for (const auto& [k, v] : fake.app_environment()) ::setenv(k.c_str(), v.c_str(), 1);
  auto client = *ql::HttpClient::create({.user_agent = "Quillon/2.0.0 (win)"});

  // 2. cursor_apply of a 20 MB pack: the whole command against a plain download of the same
  //    bytes from the same host.
  if (wanted("apply")) {
    const std::string pack = make_pack(work, 20u << 20);
    std::ofstream(work / "fake" / "packs" / "big.zip", std::ios::binary) << pack;
    std::ofstream(work / "fake" / "packs" / "big.json")
        << R"({"file":"big.zip","fileName":"bench.pack.zip"})";
    // The same bytes as the pack above, stored a second time for the plain download, so both
    // timings move the same amount of data.
    std::ofstream(work / "fake" / "files" / "big.zip", std::ios::binary) << pack;
    Harness h(fake.base_url(), client, work / "app");
    std::vector<double> apply_ms, transfer_ms;
    for (int i = 0; i < 5; ++i) {
      // Built anew in each round because send takes the request by move.
      ql::HttpRequest req;
      req.url = fake.origin() + "/files/big.zip";
      // 64 MiB leaves room for the pack of a little over 20 MiB.
      req.max_body = 64u << 20;
      auto t0 = Clock::now();
      auto res = client->send(std::move(req));
      transfer_ms.push_back(ms_since(t0));
      if (!res || res->body.size() != pack.size()) std::printf("plain download failed\n");
      // The download and the command alternate within each round, so a change in the machine's
      // load affects both medians alike.
      t0 = Clock::now();
      auto a = h.call("cursor_apply", {{"id", "big"}, {"name", "Bench"}, {"cover", nullptr}});
      apply_ms.push_back(ms_since(t0));
      if (a.kind != app::Answer::Kind::Json) std::printf("apply failed: %s\n", a.text.c_str());
    }
    // The medians are taken separately and then subtracted: 130 ms for the command and 50 ms for
    // the transfer would print 80 ms beyond it.
    const double a = median(apply_ms), t = median(transfer_ms);
    std::printf(
        "cursor_apply, %.1f MB pack from loopback: median %.1f ms, plain transfer %.1f ms,"
        " beyond the transfer %.1f ms\n",
        pack.size() / 1048576.0, a, t, a - t);
  }

  // 3. One 256 px frame.
  if (wanted("render")) {
    struct Case {
      const char* what;
      std::uint32_t w, h;
    };
    for (const Case& c :
         {Case{"250 x 250 PNG enlarged", 250, 250}, Case{"512 x 512 PNG shrunk", 512, 512},
          Case{"256 x 256 PNG as it is", 256, 256}}) {
      // Encoded once outside the timed loop. Each timed call starts from the PNG bytes, so reading
      // the PNG is part of the figure.
      const auto png = *skin::encode_png(cursor_image(c.w, c.h, 1));
      std::vector<double> times;
      for (int i = 0; i < 40; ++i) {
        const auto t0 = Clock::now();
        auto r = ql::render_try_on_item("arrow", png, 256, ql::HotspotRule::TopLeft);
        times.push_back(ms_since(t0));
        if (!r) std::printf("render failed\n");
      }
      std::printf("render_try_on_item, %s to 256 px: median %.2f ms (target < 10 ms)\n", c.what,
                  median(times));
    }
  }

  // 4. tryon_load of 17 states: cold, then cached; 5. memory over 200 skins.
  if (wanted("load") || wanted("memory"))
    [&] {
      // One set of pictures serves both hosts: the fake gives them out under /img/, and the burst
      // host reads the same folder.
      for (int i = 0; i < 17; ++i)
        write_bytes(work / "fake" / "img" / ("s" + std::to_string(i) + ".png"),
                    *skin::encode_png(cursor_image(250, 250, static_cast<std::uint32_t>(i))));
      // The skin name appears only in the query, so a new name makes 17 URLs not requested before
      // while the files stay the same.
      auto items = [&](const std::string& skin) {
        json list = json::array();
        for (int i = 0; i < 17; ++i)
          list.push_back(
              {{"key", "k" + std::to_string(i)},
               {"url", fake.origin() + "/img/s" + std::to_string(i) + ".png?skin=" + skin},
               {"rule", "topleft"}});
        return list;
      };
      Harness h(fake.base_url(), client, work / "app2");
      // Takes the one-off costs of a first call out of the figures. It has its own skin name, so
      // the first measured skin is still cold.
      h.call("tryon_load", {{"items", items("warm-up")}, {"px", 128}});
      std::vector<double> cold, cached;
      for (int i = 0; i < 7; ++i) {
        const std::string skin = "cold-" + std::to_string(i);
        auto t0 = Clock::now();
        auto a = h.call("tryon_load", {{"items", items(skin)}, {"px", 128}});
        cold.push_back(ms_since(t0));
        // Checked after the time is recorded, so parsing is not counted. Fewer than 17 items would
        // make the call look faster than it is.
        if (json::parse(a.text).size() != 17) std::printf("a cold call lost items\n");
        t0 = Clock::now();
        // Must repeat the skin and the px of the call just before it, since that call is what
        // fills the cache.
        h.call("tryon_load", {{"items", items(skin)}, {"px", 128}});
        cached.push_back(ms_since(t0));
      }
      std::printf("tryon_load, 17 cold states at 128 px: median %.1f ms (target < 300 ms)\n",
                  median(cold));
      std::printf("tryon_load, the same 17 cached: median %.2f ms (target < 2 ms)\n",
                  median(cached));

      // The same cold calls against a host that takes a burst of connections at once.
      BurstHost host(work / "fake" / "img");
      std::vector<double> burst;
      for (int i = 0; i < 7; ++i) {
        // Here the list is built before the clock starts, while the loop above builds its items
        // inside the timed span.
        json list = json::array();
        for (int k = 0; k < 17; ++k)
          list.push_back({{"key", "k" + std::to_string(k)},
                          {"url", host.origin() + "/s" + std::to_string(k) + ".png?skin=b" +
                                      std::to_string(i)},
                          {"rule", "topleft"}});
        auto t0 = Clock::now();
        auto a = h.call("tryon_load", {{"items", list}, {"px", 128}});
        burst.push_back(ms_since(t0));
        if (json::parse(a.text).size() != 17) std::printf("a burst call lost items\n");
      }
      std::printf(
          "tryon_load, 17 cold states at 128 px from a loopback host with a long listen "
          "queue: median %.1f ms (target < 300 ms)\n",
          median(burst));

      // Leaves only the enclosing lambda, so the clean-up at the end of main still runs. Asking
      // for memory alone also runs the load part, because the harness and the host used below are
      // set up there.
      if (!wanted("memory")) return;
      // A bound the run passes, so that eviction is part of what is measured.
      h.state->tryon_cache.set_max_bytes(16u << 20);
      // Already holds the peak of all earlier parts, so the figure after the loop rises only if
      // the loop goes beyond it. Running memory without install and apply keeps their large packs
      // out of it.
      const long before = max_rss_kib();
      auto t0 = Clock::now();
      for (int s = 0; s < 200; ++s) {
        json list = json::array();
        for (int k = 0; k < 17; ++k)
          list.push_back({{"key", "k" + std::to_string(k)},
                          {"url", host.origin() + "/s" + std::to_string(k) + ".png?skin=m" +
                                      std::to_string(s)},
                          {"rule", "topleft"}});
        h.call("tryon_load", {{"items", list}, {"px", 256}});
      }
      std::printf(
          "tryon_load over 200 skins x 17 states at 256 px: %.1f s; cache %zu entries, %.1f MB "
          "(bound %.0f MB); peak RSS %.1f MB before, %.1f MB after\n",
          ms_since(t0) / 1000, h.state->tryon_cache.size(),
          h.state->tryon_cache.bytes() / 1048576.0, h.state->tryon_cache.max_bytes() / 1048576.0,
          before / 1024.0, max_rss_kib() / 1024.0);
    }();
  std::error_code ec;
  // The overload with an error code does not throw, so a file that cannot be removed does not
  // spoil a finished run.
  fs::remove_all(work, ec);
  return 0;
}
