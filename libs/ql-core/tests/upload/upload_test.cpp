/*
 * Checks multipart uploads at two levels. The first tests call the pure parts directly: header
 * parameters, MIME checks, body framing, the time allowed for an answer, file digests and the
 * server's received counts. The later ones send real requests through a FakeClient to a fake
 * platform, then compare its log with what was sent, or inject faults to set off the watchdog.
 * Those watchdog tests change the client settings shared by the process, so each one holds a
 * TimingsGuard before it calls `shrink`. Recorder notes the progress calls, and its last time
 * stamp is the point from which waits are measured.
 */
#include "ql/upload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "../support/client_test_support.h"
#include "ql/client_settings.h"
#include "ql/json.h"

namespace {

using nlohmann::json;
using ql::testing::FakeClient;

// A fake whose sockets take little at a time, so that a sender has to wait for it.
lumetto::testing::FakePlatformOptions small_receive_buffer() {
  lumetto::testing::FakePlatformOptions o;
  o.extra_args = {"--rcvbuf", "4096"};
  return o;
}
using ql::testing::TimingsGuard;
using Clock = std::chrono::steady_clock;

// Makes repeatable bytes with a period of 251. That doesn't divide the 65536-byte chunks, so they
// start differently (byte 0 is 7, byte 65536 is 19) and a repeated or swapped chunk would show in
// a byte comparison.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131 + 7) % 251);
  return v;
}

ql::UploadPart part(std::string field, std::string name, std::string mime, std::size_t n) {
  return {std::move(field), std::move(name), std::move(mime), pattern(n)};
}

// Reads the current settings, replaces the four watchdog timings and stores the result for the
// whole process. It restores nothing itself, so a TimingsGuard must already exist in the caller.
void shrink(std::chrono::milliseconds every, std::chrono::milliseconds stall,
            std::chrono::milliseconds answer_base) {
  auto t = ql::client_settings();
  t.watchdog_every = every;
  t.stall_limit = stall;
  t.answer_base = answer_base;
  // Without the share that grows with size, the budget is just `answer_base`; by the default rule
  // 200,000 bytes would add 24 seconds.
  t.answer_per_8k = std::chrono::milliseconds(0);
  ql::set_client_settings(t);
}

TEST(MultipartFraming, NameAndFilenameParameters) {
  // Names made only of the plain characters shown stay in quotes. A space, quote, line break,
  // slash, percent sign or non-ASCII letter switches the whole name to the extended form, with
  // UTF-8 bytes percent-encoded: 你 becomes three of them.
  struct Case {
    const char* in;
    const char* out;
  } names[] = {{"file", "name=\"file\""},
               {"avatar_1", "name=\"avatar_1\""},
               {"a-b.c~!$&'()*+,;=:@", "name=\"a-b.c~!$&'()*+,;=:@\""},
               {"my field", "name*=utf-8''my%20field"},
               {"a\"b\r\nc", "name*=utf-8''a%22b%0D%0Ac"},
               {"你", "name*=utf-8''%E4%BD%A0"},
               {"a/b?c#d%", "name*=utf-8''a%2Fb%3Fc%23d%25"}};
  for (const auto& c : names) EXPECT_EQ(ql::multipart::name_param(c.in), c.out) << c.in;
  // File names follow another rule than field names: they stay quoted and keep spaces and UTF-8 as
  // they are. Only a quote, CR and LF are percent-encoded and a backslash is doubled, so a name
  // can't close its quotes or start a new header line.
  EXPECT_EQ(ql::multipart::filename_param("皮肤 1.zip"), "filename=\"皮肤 1.zip\"");
  EXPECT_EQ(ql::multipart::filename_param("a\\b\"c\r\nd"), "filename=\"a\\\\b%22c%0D%0Ad\"");
  EXPECT_EQ(ql::multipart::filename_param(""), "filename=\"\"");
}

TEST(MultipartFraming, MimeTypes) {
  // Parameters after a semicolon are allowed, and so are dots and plus signs in the subtype.
  for (const char* ok : {"image/png", "application/octet-stream", "text/plain; charset=utf-8",
                         "application/vnd.a+json"})
    EXPECT_TRUE(ql::multipart::valid_mime(ok)) << ok;
  // Both halves around the slash are required. Spaces without a semicolon, line breaks and
  // non-ASCII letters are refused; a line break would otherwise add a header to the part.
  for (const char* bad :
       {"png", "", "/png", "image/", "image png", "image/png x", "a/b\r\nX: y", "imäge/png"})
    EXPECT_FALSE(ql::multipart::valid_mime(bad)) << bad;
}

TEST(MultipartFraming, RendersFieldsThenFilesWithCrlfFraming) {
  std::vector<ql::UploadPart> parts{{"file", "a.png", "image/png", {'P', 'N', 'G'}}};
  // Fields come first, in the order given, and carry no content type. An empty value still gets
  // its blank line and line end, and the last boundary is closed with two more dashes.
  EXPECT_EQ(ql::multipart::render("B", {{"idea", "cat"}, {"style", ""}}, parts),
            "--B\r\nContent-Disposition: form-data; name=\"idea\"\r\n\r\ncat\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"style\"\r\n\r\n\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
            "Content-Type: image/png\r\n\r\nPNG\r\n"
            "--B--\r\n");
}

TEST(UploadBudget, GrowsWithTheSizeUpTo1800Seconds) {
  using std::chrono::seconds;
  // The budget is 120 seconds plus one for each full 8192 bytes, up to 1800. 200,000 bytes hold 24
  // full steps, so 144; 13,762,560 is exactly 1680 steps and reaches the limit, and one byte less
  // gives 1799.
  EXPECT_EQ(ql::upload_answer_budget(0), seconds(120));
  EXPECT_EQ(ql::upload_answer_budget(8191), seconds(120));
  EXPECT_EQ(ql::upload_answer_budget(200'000), seconds(144));
  EXPECT_EQ(ql::upload_answer_budget(13'762'559), seconds(1799));
  EXPECT_EQ(ql::upload_answer_budget(13'762'560), seconds(1800));
  EXPECT_EQ(ql::upload_answer_budget(1ULL << 40), seconds(1800));
}

TEST(UploadDescriptors, ListEachPartWithItsDigest) {
  std::vector<ql::UploadPart> parts{{"pack", "skin.zip", "application/zip", {'a', 'b', 'c'}},
                                    {"cover", "", "image/png", {}}};
  // The list keeps the order of the parts, and the keys inside each entry are sorted. An empty
  // file is still listed, with size 0 and the digest of no bytes.
  EXPECT_EQ(ql::dump_compact(ql::describe_upload_files(parts)),
            R"([{"field":"pack","mime":"application/zip","name":"skin.zip","sha256":)"
            R"("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","size":3},)"
            R"({"field":"cover","mime":"image/png","name":"","sha256":)"
            R"("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","size":0}])");
}

TEST(ReceivedFlag, FirstMatchingElementDecides) {
  // Only the first element with the wanted field is looked at: in the first case its "5" is a
  // string, so the result is empty although a valid 5 follows. Zero is a real value and differs
  // from no value; negative, fractional and absent numbers give none, and the full unsigned 64-bit
  // range is accepted.
  struct Case {
    const char* body;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {R"({"data":{"files":[{"field":"pack","received":"5"},{"field":"pack","received":5}]}})",
       std::nullopt},
      {R"({"data":{"files":[{"field":"pack","received":5}]}})", 5},
      {R"({"data":{"files":[{"field":"cover","received":9},{"field":"pack","received":0}]}})", 0},
      {R"({"data":{"files":[{"field":"pack","received":-1}]}})", std::nullopt},
      {R"({"data":{"files":[{"field":"pack","received":1.5}]}})", std::nullopt},
      {R"({"data":{"files":[{"field":"pack"}]}})", std::nullopt},
      {R"({"data":{"files":{}}})", std::nullopt},
      {R"({"data":{}})", std::nullopt},
      {R"({"files":[{"field":"pack","received":5}]})", std::nullopt},
      {R"({"data":{"files":[{"field":"pack","received":18446744073709551615}]}})",
       18446744073709551615ULL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ql::read_received_flag(json::parse(c.body), "pack"), c.want) << c.body;

  std::vector<ql::UploadPart> parts{{"pack", "", "a/b", {}},
                                    {"cover", "", "a/b", {}},
                                    {"pack", "", "a/b", {}},
                                    {"none", "", "a/b", {}}};
  const auto body = json::parse(
      R"({"data":{"files":[{"field":"pack","received":7},{"field":"cover","received":3}]}})");
  // Each part looks up its own field, so the repeated "pack" counts twice and the unknown "none"
  // adds nothing: 7 + 3 + 7 = 17.
  EXPECT_EQ(ql::sum_received_bytes(parts, body), 17u);
}

// Collects progress calls under a lock, so the callback may run on another thread than the test.
// `last` is the time of the latest call.
struct Recorder {
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  Clock::time_point last;
  ql::UploadProgress fn() {
    // The callback holds a pointer to this object, so the Recorder must outlive the upload that
    // uses it.
    return [this](std::uint64_t sent, std::uint64_t total) {
      std::lock_guard lock(mu);
      calls.emplace_back(sent, total);
      last = Clock::now();
    };
  }
};

TEST(Upload, TwoHundredThousandBytesArriveByteExactWithFieldsAndProgress) {
  FakeClient f;
  // Empties the fake's log, so that the counts below cover only this test's own request.
  f.fake->clear_log();
  Recorder rec;
  ql::TextFields fields{{"idea", "cat"}, {"style", ""}, {"标题", "你好"}};
  std::vector<ql::UploadPart> parts;
  parts.push_back(part("file", "光标 \"套装\".zip", "application/zip", 200'000));
  // Copied now because the parts are moved into the upload; the data is needed again to rebuild
  // the expected body.
  const auto expect_data = parts[0].data;
  auto r = ql::upload_with_watchdog(f.api, "/upload/create", fields, std::move(parts),
                                    std::string("tok"), rec.fn());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The platform reads the form (it then wants fields this test does not send).
  EXPECT_NE(r->body.value("code", ""), "MULTIPART_INVALID") << f.fake->log().dump();

  using P = std::pair<std::uint64_t, std::uint64_t>;
  // Progress comes once per chunk of 65536 bytes: three full ones and a rest of 3392. The total
  // counts the file's bytes only, without fields or framing.
  EXPECT_EQ(rec.calls, (std::vector<P>{
                           {65536, 200000}, {131072, 200000}, {196608, 200000}, {200000, 200000}}));

  auto uploads = f.fake->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const auto& u = uploads[0];
  EXPECT_TRUE(u["error"].is_null()) << u.dump();
  // Three text fields and one file, as the fake's own parser read them from the wire.
  ASSERT_EQ(u["parts"].size(), 4u);
  EXPECT_EQ(u["parts"][0]["name"], "idea");
  EXPECT_EQ(u["parts"][0]["text"], "cat");
  EXPECT_EQ(u["parts"][1]["text"], "");
  EXPECT_EQ(u["parts"][2]["name"], "标题");
  EXPECT_TRUE(u["parts"][2]["name_extended"].get<bool>());
  EXPECT_EQ(u["parts"][3]["filename_raw"], "\"光标 %22套装%22.zip\"");
  EXPECT_EQ(u["parts"][3]["content_type"], "application/zip");
  EXPECT_EQ(u["parts"][3]["size"], 200'000);

  // The whole body, byte for byte, is our framing around the data.
  const std::string ct = u["content_type"];
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(ct.starts_with(prefix)) << ct;
  // The boundary is not known in advance, so it is taken from the header that was sent and used to
  // render the expected body again.
  const std::string boundary = ct.substr(prefix.size());
  std::vector<ql::UploadPart> again{{"file", "光标 \"套装\".zip", "application/zip", expect_data}};
  const auto raw = f.fake->request("GET", "/__fake/log/" + u["seq"].dump() + "/body");
  ASSERT_EQ(raw.status, 200);
  EXPECT_EQ(raw.body, ql::multipart::render(boundary, fields, again));

  auto log = f.fake->log("/upload/create");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["signature"]["verdict"], "ok");
  EXPECT_EQ(log[0]["auth"], "tok");
  // The announced length must equal the bytes that really arrived, framing included.
  EXPECT_EQ(log[0]["headers"]["content-length"], std::to_string(raw.body.size()));
}

TEST(Upload, RefusedInputSendsNothing) {
  FakeClient f;
  f.fake->clear_log();
  std::vector<ql::UploadPart> parts;
  // "png" has no slash and is not a valid MIME type, so the upload fails before a connection is
  // needed, yet still reports the kind "network".
  parts.push_back(part("file", "a", "png", 10));
  auto r = ql::upload_with_watchdog(f.api, "/upload/create", {}, std::move(parts), std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind_text(), std::string("network"));

  // The vector was moved from; clearing it puts it in a known state before it is used again.
  parts.clear();
  parts.push_back(part("file", "a", "image/png", 10));
  // The path hides a ".." segment in percent-encoding and must be refused as it stands, without
  // being decoded or resolved.
  r = ql::upload_with_watchdog(f.api, "/a/%2e%2e/x", {}, std::move(parts), std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "bad path /a/%2e%2e/x");
  // Covers both attempts above: neither may reach the platform.
  EXPECT_EQ(f.fake->log().size(), 0u);
}

TEST(UploadWatchdog, StalledTransferFails) {
  // The fake stops reading; its small receive buffer and our 16 MiB leave bytes unsent.
  FakeClient f(small_receive_buffer());
  // Must come before `shrink`, since it saves the settings as they are when it is created.
  TimingsGuard guard;
  // Checks run every 50 ms with a stall limit of 300 ms. The answer budget of 60 seconds is out of
  // reach, so only the stall rule can end this upload.
  shrink(std::chrono::milliseconds(50), std::chrono::milliseconds(300),
         std::chrono::milliseconds(60'000));
  f.fake->add_fault({{"path", "/upload/create"}, {"mode", "stall_request"}, {"hold_ms", 4000}});
  Recorder rec;
  std::vector<ql::UploadPart> parts;
  parts.push_back(part("file", "big.bin", "application/octet-stream", 16u << 20));
  const auto start = Clock::now();
  auto r = ql::upload_with_watchdog(f.api, "/upload/create", {}, std::move(parts), std::nullopt,
                                    rec.fn());
  const auto end = Clock::now();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind_text(), std::string("network"));
  EXPECT_EQ(r.error().message(), "upload stalled");
  std::lock_guard lock(rec.mu);
  ASSERT_FALSE(rec.calls.empty());
  // The last report is short of the total, so the upload stopped in mid-transfer and not while
  // waiting for an answer.
  EXPECT_LT(rec.calls.back().first, rec.calls.back().second);
  // Reported at the first check after the limit, well before the fake lets go.
  EXPECT_GT(end - rec.last, std::chrono::milliseconds(300));
  // The fake holds the connection for 4000 ms; ending before 3500 shows that the watchdog gave up,
  // not that the fake let go.
  EXPECT_LT(end - start, std::chrono::milliseconds(3500));
}

TEST(UploadWatchdog, MissingAnswerFailsAfterTheBudgetAndAnEarlyHeadWins) {
  FakeClient f;
  TimingsGuard guard;
  // The reverse of the stall test: the stall limit is out of reach and the answer budget is 400
  // ms.
  shrink(std::chrono::milliseconds(50), std::chrono::milliseconds(60'000),
         std::chrono::milliseconds(400));
  f.fake->add_fault(
      {{"path", "/upload/create"}, {"mode", "no_answer"}, {"hold_ms", 4000}, {"count", 2}});
  // Two sizes use up the fault's count of 2, so it no longer applies to the upload after the loop.
  for (std::size_t size : {std::size_t{200'000}, std::size_t{0}}) {
    Recorder rec;
    std::vector<ql::UploadPart> parts;
    parts.push_back(part("file", "a.bin", "application/octet-stream", size));
    const auto start = Clock::now();
    auto r = ql::upload_with_watchdog(f.api, "/upload/create", {}, std::move(parts), std::nullopt,
                                      rec.fn());
    const auto end = Clock::now();
    ASSERT_FALSE(r.has_value()) << size;
    EXPECT_EQ(r.error().message(), "no response");
    // An empty file has no chunk and no progress: the budget runs from the start.
    const auto from = size ? rec.last : start;
    EXPECT_EQ(rec.calls.empty(), size == 0);
    // The wait may not be cut short: the full 400 ms must pass after the last byte was handed
    // over, or after the start for the empty file.
    EXPECT_GT(end - from, std::chrono::milliseconds(400));
    EXPECT_LT(end - start, std::chrono::milliseconds(3000));
  }
  // An answer that comes before the budget is used up wins.
  f.fake->add_fault(
      {{"path", "/upload/create"}, {"mode", "delay"}, {"delay_ms", 150}, {"count", 1}});
  std::vector<ql::UploadPart> parts;
  parts.push_back(part("file", "a.bin", "application/octet-stream", 1000));
  auto r = ql::upload_with_watchdog(f.api, "/upload/create", {}, std::move(parts), std::nullopt);
  // The answer is delayed by 150 ms, well inside the 400 ms budget, so the upload has to succeed.
  ASSERT_TRUE(r.has_value()) << r.error().message();
}

// With the real 2-second check interval: the stall is reported at the first check at which
// more than the limit has passed since the last chunk, so within one interval after it.
TEST(UploadWatchdog, StallIsReportedAtTheFirstCheckAfterTheLimit_Slow) {
  FakeClient f(small_receive_buffer());
  TimingsGuard guard;
  // If checks fall at 2 and 4 seconds and the last chunk went out at 0.1, the first check sees 1.9
  // seconds and waits; the second sees 3.9, over the limit of 3, and reports.
  shrink(std::chrono::milliseconds(2000), std::chrono::milliseconds(3000),
         std::chrono::milliseconds(60'000));
  f.fake->add_fault({{"path", "/upload/create"}, {"mode", "stall_request"}, {"hold_ms", 9000}});
  Recorder rec;
  std::vector<ql::UploadPart> parts;
  parts.push_back(part("file", "big.bin", "application/octet-stream", 16u << 20));
  auto r = ql::upload_with_watchdog(f.api, "/upload/create", {}, std::move(parts), std::nullopt,
                                    rec.fn());
  const auto end = Clock::now();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "upload stalled");
  EXPECT_GT(end - rec.last, std::chrono::milliseconds(3000));
  // The limit of 3000 ms plus one interval of 2000, with 300 ms of slack for scheduling. The fake
  // holds on for 9000 ms, so it can't be what ended the upload.
  EXPECT_LT(end - rec.last, std::chrono::milliseconds(5300));
}

}  // namespace
