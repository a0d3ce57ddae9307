/*
 * Decides whether a manifest offers a newer version and brings its installer to the point of
 * starting. check_for_update fetches and validates the manifest, compares versions and returns a
 * PendingUpdate that carries everything the second step needs, including the settings it was found
 * with. download_and_install later fetches the installer into memory, verifies the signature over
 * the complete bytes, compares the signed comment with the offer and then calls the install
 * function. Failures travel back as readable text, and no state is kept here between the two
 * steps.
 */
#include "app/updater.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "ql/client_settings.h"
#include "ql/http_client.h"
#include "ql/minisign.h"
#include "ql/url_text.h"

namespace app {

// Just the first configured endpoint is used; with none configured it stays empty, which
// check_for_update reports as an error. The environment values are applied last so that they win.
UpdaterSettings updater_settings(const config::UpdaterConfig& config) {
  UpdaterSettings s;
  s.endpoint = config.endpoints.empty() ? std::string() : config.endpoints.front();
  s.pubkey = config.pubkey;
  s.install_mode = config.install_mode;
  // A harness or a second platform brings its own manifest and key, in every build.
  if (auto e = ql::env_text("QL_UPDATE_ENDPOINT")) s.endpoint = *e;
  if (auto k = ql::env_text("QL_UPDATE_PUBKEY")) s.pubkey = *k;
  return s;
}

namespace {

// `pre` holds views into the parsed text, so a SemVer must not outlive that string. An empty `pre`
// means a release.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Reads one of the three core numbers. A leading zero is refused, so "0" and "10" pass but "01"
// does not. A value beyond 64 bits makes from_chars fail and also gives none rather than wrapping.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty pieces, which lets callers detect them: "a..b" gives "a", "" and "b", and an empty
// text gives one empty piece. The pieces are views into `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    std::size_t i = s.find(sep, at);
    out.push_back(s.substr(at, i == std::string_view::npos ? std::string_view::npos : i - at));
    if (i == std::string_view::npos) break;
    at = i + 1;
  }
  return out;
}

// Cuts the text from the right: "2.0.0-alpha.22+build" first loses "build", then gives the
// pre-release identifiers "alpha" and "22", and leaves "2.0.0" to be split into three numbers. The
// '+' must be handled before the '-', because build metadata may itself contain a dash, as in
// "1.0.0+a-b". Build identifiers are checked but not stored, so they play no part in comparisons.
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (id.empty()) return std::nullopt;
      for (char c : id)
        if (!ident_char(c)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = split(text.substr(dash + 1), '.');
    for (auto id : v.pre) {
      if (id.empty()) return std::nullopt;
      for (char c : id)
        if (!ident_char(c)) return std::nullopt;
      // Numeric identifiers may not have leading zeros: "22" passes, "022" does not. compare_ident
      // relies on this. Build identifiers above have no such rule.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

int compare_ident(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Without leading zeros the longer number is the larger one, so "10" beats "9" by length, and
    // equal lengths compare correctly as text. Nothing is converted, so identifiers of great
    // length cannot overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// Compares the core numbers first, then the pre-release identifiers from left to right. Build
// metadata is ignored, so "1.0.0+a" and "1.0.0+b" are equal.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_semver(a), y = parse_semver(b);
  if (!x || !y) return std::nullopt;
  for (auto [p, q] : {std::pair{x->major, y->major}, {x->minor, y->minor}, {x->patch, y->patch}})
    if (p != q) return p < q ? -1 : 1;
  // A pre-release sorts before its release.
  if (x->pre.empty() || y->pre.empty()) {
    // Both empty means two equal releases. Otherwise the side without a pre-release is the later
    // one: "2.1.0" comes after "2.1.0-alpha".
    if (x->pre.empty() == y->pre.empty()) return 0;
    return x->pre.empty() ? 1 : -1;
  }
  for (std::size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i)
    if (int c = compare_ident(x->pre[i], y->pre[i])) return c;
  // All shared identifiers are equal here, so the longer list is the later version: "alpha" comes
  // before "alpha.1".
  if (x->pre.size() == y->pre.size()) return 0;
  return x->pre.size() < y->pre.size() ? -1 : 1;
}

namespace {

// Reads exactly `n` decimal digits starting at `at`. It gives none when the text is too short, so
// callers may ask for positions past the end.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Checks the complete time, not just the date part, so a text with a sound date and a broken clock
// or offset is refused.
std::expected<std::string, std::string> rfc3339_date(std::string_view t) {
  const auto bad = [&] {
    return std::unexpected("the publication time `" + std::string(t) + "` is not an RFC 3339 time");
  };
  // YYYY-MM-DD[Tt ]hh:mm:ss[.frac](Z|z|+hh:mm|-hh:mm)
  auto year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
  // The shortest valid form is 20 characters, 19 for date and time plus a 'Z'. The size test
  // stands before the indexing, which keeps that and the fixed positions read below within the
  // text.
  if (!year || !month || !day || t.size() < 20 || t[4] != '-' || t[7] != '-') return bad();
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return bad();
  auto hh = digits(t, 11, 2), mm = digits(t, 14, 2), ss = digits(t, 17, 2);
  if (!hh || !mm || !ss || t[13] != ':' || t[16] != ':') return bad();
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    // A dot must be followed by at least one digit; there is no upper limit on how many.
    if (at == start) return bad();
  }
  if (at >= t.size()) return bad();
  if (t[at] == 'Z' || t[at] == 'z') {
    if (at + 1 != t.size()) return bad();
  } else if (t[at] == '+' || t[at] == '-') {
    auto oh = digits(t, at + 1, 2), om = digits(t, at + 4, 2);
    // An offset is six characters and must end the text. The length is tested before t[at + 3] is
    // read.
    if (!oh || !om || t.size() != at + 6 || t[at + 3] != ':' || *oh > 23 || *om > 59) return bad();
  } else {
    return bad();
  }
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12 || *day < 1) return bad();
  // February gets its 29th day in leap years: 2024-02-29 and 2000-02-29 are accepted, 2023-02-29
  // and 1900-02-29 are not.
  const int max_day = kDays[*month - 1] + (*month == 2 && leap(*year) ? 1 : 0);
  // Second 60 is let through because RFC 3339 allows for leap seconds.
  if (*day > max_day || *hh > 23 || *mm > 59 || *ss > 60) return bad();
  // The date as stated, in the time's own offset: the first ten characters.
  return std::string(t.substr(0, 10));
}

// Decodes one UTF-8 character at a time and stops at the first that is not white space. An empty
// text never enters the loop and counts as blank.
bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    std::size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      // Five payload bits come from the first byte and six from the second: C2 A0 gives 0x80 |
      // 0x20 = 0xA0, the no-break space.
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      n = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
      // Four bits, then six and six: E3 80 80 gives 0x3000, the ideographic space.
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      n = 3;
    } else {
      return false;  // four-byte characters hold no white space; invalid bytes are not blank
    }
    // The Unicode White_Space property.
    const bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
                       cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                       cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (!space) return false;
    i += n;
  }
  return true;
}

namespace {

// Answers the normalized address, and the scheme tests run on that form rather than on the text as
// given. `what` names the address in the error messages, which quote the original text.
std::expected<std::string, std::string> checked_address(std::string_view url, const char* what,
                                                        bool https_only) {
  auto norm = ql::normalize_url(url);
  if (!norm)
    return std::unexpected(std::string("the ") + what + " `" + std::string(url) +
                           "` is not a valid address: " + norm.error());
  if (https_only && !norm->starts_with("https://"))
    return std::unexpected(std::string("the ") + what + " `" + std::string(url) +
                           "` is not an https address");
  if (!norm->starts_with("https://") && !norm->starts_with("http://"))
    return std::unexpected(std::string("the ") + what + " `" + std::string(url) +
                           "` is not an http or https address");
  return *norm;
}

// The outer layer tells a wrong type from success, and the inner one tells an absent or null
// member from a string. An empty string counts as present.
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& m,
                                                                     const char* key) {
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return std::unexpected(std::string("the manifest's `") + key + "` is not a string");
  return std::optional<std::string>(it->get<std::string>());
}

constexpr std::size_t kMaxManifestBytes = 1u << 20;

}  // namespace

// An error means the check could not be completed; an empty optional means it was completed and
// there is nothing to offer. The version, notes, date and `platforms` object are validated before
// the versions are compared, so a malformed manifest is reported even when it holds no newer
// version. The entry for `target` is examined only once the version is known to be newer.
std::expected<std::optional<PendingUpdate>, std::string> check_for_update(
    ql::HttpClient& client, const UpdaterSettings& settings, std::string_view current_version,
    std::string_view target) {
  if (settings.endpoint.empty()) return std::unexpected("no update endpoint is configured");
  if (settings.pubkey.empty()) return std::unexpected("no update verification key is configured");
  // The manifest may come over http or https; the installer address below must be https.
  auto endpoint = checked_address(settings.endpoint, "update endpoint", false);
  if (!endpoint) return std::unexpected(endpoint.error());

  ql::HttpRequest req;
  req.url = *endpoint;
  req.max_body = kMaxManifestBytes;
  req.timeout = ql::client_settings().request_timeout;
  auto res = client.send(std::move(req));
  if (!res) {
    if (res.error().kind == ql::HttpError::Kind::TooLarge)
      return std::unexpected("the update manifest is too large (max 1 MiB)");
    return std::unexpected(res.error().message);
  }
  if (res->status < 200 || res->status > 299)
    return std::unexpected("the update manifest request failed with status: " +
                           std::to_string(res->status));

  auto parsed = ql::parse_json_strict(res->body);
  if (!parsed) return std::unexpected("the update manifest is not valid JSON: " + parsed.error());
  const nlohmann::json& m = *parsed;
  if (!m.is_object()) return std::unexpected("the update manifest is not a JSON object");
  auto v = m.find("version");
  if (v == m.end() || !v->is_string())
    return std::unexpected("the update manifest has no `version` string");
  const std::string version = v->get<std::string>();
  auto order = compare_versions(version, current_version);
  if (!order) return std::unexpected("the version `" + version + "` is not a semantic version");
  auto notes = optional_text(m, "notes");
  if (!notes) return std::unexpected(notes.error());
  auto pub_date = optional_text(m, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date)
    if (auto d = rfc3339_date(**pub_date); !d) return std::unexpected(d.error());
  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object())
    return std::unexpected("the update manifest has no `platforms` object");

  // Only a newer version counts; an equal or older one is no update.
  if (*order <= 0) return std::optional<PendingUpdate>();
  auto entry = platforms->find(target);
  // A newer version that was not published for this platform is no update rather than an error.
  if (entry == platforms->end()) return std::optional<PendingUpdate>();
  if (!entry->is_object())
    return std::unexpected("the platform entry `" + std::string(target) + "` is not an object");
  auto url = entry->find("url");
  auto sig = entry->find("signature");
  if (url == entry->end() || !url->is_string())
    return std::unexpected("the platform entry `" + std::string(target) + "` has no `url`");
  if (sig == entry->end() || !sig->is_string())
    return std::unexpected("the platform entry `" + std::string(target) + "` has no `signature`");
  auto address = checked_address(url->get<std::string>(), "installer address", true);
  if (!address) return std::unexpected(address.error());

  PendingUpdate u;
  u.version = version;
  u.current_version = std::string(current_version);
  u.notes = *notes;
  u.pub_date = *pub_date;
  u.url = *address;
  u.signature = sig->get<std::string>();
  // The key and install mode travel with the offer, so the download uses the settings in force at
  // the check.
  u.settings = settings;
  return std::optional<PendingUpdate>(std::move(u));
}

// Notes are passed on untrimmed unless they are wholly blank. A date that does not parse becomes
// null here instead of an error, though check_for_update has already refused such a manifest.
ql::Record update_info_json(const PendingUpdate& u) {
  ql::Record r = ql::Record::object();
  r["version"] = u.version;
  r["currentVersion"] = u.current_version;
  r["notes"] = u.notes && !is_blank(*u.notes) ? ql::Record(*u.notes) : ql::Record(nullptr);
  std::optional<std::string> date;
  if (u.pub_date)
    if (auto d = rfc3339_date(*u.pub_date)) date = *d;
  r["date"] = date ? ql::Record(*date) : ql::Record(nullptr);
  return r;
}

namespace {

// The last segment of a URL's path, as written ("" when the path is empty or ends in '/').
std::string_view last_path_segment(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    auto slash = path.find('/');
    // Without a slash after the host the path is empty, so the host name is not mistaken for a
    // file name.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  // When there is no slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

// The segment is used undecoded, and one character outside the plain set replaces the whole name:
// "setup-2.1.0.exe" is kept, "my%20setup.exe" becomes "installer". Refusing a leading dot also
// rules out "." and "..".
std::string installer_file_name(std::string_view url) {
  std::string_view last = last_path_segment(url);
  bool plain = !last.empty() && last.size() <= 128 && last[0] != '.';
  for (char c : last)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
          c == '-' || c == '_'))
      plain = false;
  return plain ? std::string(last) : std::string("installer");
}

std::expected<void, std::string> check_trusted_comment(std::string_view comment,
                                                       std::string_view url,
                                                       std::string_view version) {
  // Decoded here, unlike in installer_file_name, because the signed comment is compared with the
  // real name: "my%20setup.exe" in the address matches "file:my setup.exe".
  const std::string file = ql::percent_decode(last_path_segment(url));
  for (std::string_view field : split(comment, '\t')) {
    // Only the first colon separates key from value, so a value may contain more. Fields without a
    // colon are skipped, and a repeated `file` or `version` must match each time.
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, colon), value = field.substr(colon + 1);
    if (key == "file" && value != file)
      return std::unexpected("the signature names the file `" + std::string(value) +
                             "`, not the offered `" + file + "`");
    if (key == "version" && value != version)
      return std::unexpected("the signature names the version `" + std::string(value) +
                             "`, not the offered " + std::string(version));
  }
  return {};
}

namespace {

// Takes a length made of digits alone that fits 64 bits. Anything else counts as unannounced, and
// the download proceeds without a known total.
std::optional<std::uint64_t> plain_length(const ql::HttpHeaders& headers) {
  auto v = headers.first("content-length");
  if (!v || !all_digits(*v)) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || p != v->data() + v->size()) return std::nullopt;
  return n;
}

}  // namespace

// The callbacks fill the locals below while the request runs, so the result is judged from them as
// well as from `res`. The installer is held in memory until it has been verified as a whole;
// `install` is the last step and its result is passed on unchanged.
std::expected<void, std::string> download_and_install(ql::HttpClient& client,
                                                      const PendingUpdate& update,
                                                      const ChunkFn& on_chunk,
                                                      const InstallFn& install) {
  // The key is read before anything is fetched: no key, no download.
  auto key = ql::parse_minisign_public_key(update.settings.pubkey);
  if (!key) return std::unexpected("the update verification key is unusable: " + key.error());
  if (update.signature.empty()) return std::unexpected("the update has no signature");

  std::vector<std::uint8_t> bytes;
  std::optional<std::uint64_t> total;
  std::optional<std::uint16_t> bad_status;
  const ql::ClientSettings limits = ql::client_settings();
  ql::HttpRequest req;
  req.url = update.url;
  req.https_only = true;
  req.max_body = kMaxInstallerBytes;
  req.timeout = limits.update_total;
  // Judges the response before its body is collected. Returning false refuses it, and the reason
  // is left in bad_status or total for the code after send.
  req.on_head = [&](std::uint16_t status, const ql::HttpHeaders& headers) {
    if (status < 200 || status > 299) {
      bad_status = status;
      return false;
    }
    total = plain_length(headers);
    if (total && *total > kMaxInstallerBytes) return false;
    // The announced length is known to be within the limit here, so a huge header value cannot
    // cause a huge reservation.
    if (total) bytes.reserve(static_cast<std::size_t>(*total));
    return true;
  };
  req.on_data = [&](std::string_view chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    // Reported after the bytes are stored. `total` was set by on_head and stays none when no plain
    // length was announced.
    if (on_chunk) on_chunk(chunk.size(), total);
    return true;
  };
  ql::limit_progress(req, limits.update_head_deadline, limits.update_chunk_gap);
  auto res = client.send(std::move(req));
  // Tested before `res`, because a status refused in on_head says more than whatever outcome send
  // gives for a stopped request.
  if (bad_status)
    return std::unexpected("Download request failed with status: " + std::to_string(*bad_status));
  if (!res) {
    // Two ways to be too large: the client reports TooLarge, or on_head refused the announced
    // length, which only `total` reveals.
    if (res.error().kind == ql::HttpError::Kind::TooLarge || (total && *total > kMaxInstallerBytes))
      return std::unexpected("the update is too large (max 256 MiB)");
    return std::unexpected(res.error().message);
  }

  // Success yields the trusted comment, which the next check needs; a failure ends here, before
  // anything reaches `install`.
  auto trusted = ql::minisign_verify(*key, update.signature, bytes);
  if (!trusted) return std::unexpected("signature check failed: " + trusted.error());
  // A validly signed old installer must not pass for the newer version the manifest claims.
  if (auto agrees = check_trusted_comment(*trusted, update.url, update.version); !agrees)
    return std::unexpected("signature check failed: " + agrees.error());
  return install(bytes, installer_file_name(update.url), update.settings.install_mode);
}

}  // namespace app
