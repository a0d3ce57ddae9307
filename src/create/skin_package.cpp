/*
 * Applies the submitted metadata to the draft and decides whether its content has to be sent. The
 * draft lock is held from the metadata to the finished bytes, so the session, revision, hash and
 * package all describe one state of the draft. The upload later compares these values with the
 * live draft.
 */
#include "create/skin_package.h"

#include <mutex>

#include "app/app_state.h"
#include "skin/content_hash.h"
#include "skin/package_writer.h"

namespace app {

std::expected<void, ql::AppError> check_package_size(std::uint64_t size) {
  if (size <= kMaxUploadPackageBytes) return {};
  return std::unexpected(ql::AppError::invalid(
      "the set is too large (" + std::to_string(size / 1'048'576) + " MB, max 40 MB)"));
}

std::expected<PackagedDraft, ql::AppError> write_skin_package(
    AppState& core, const std::string& name, const std::string& description,
    const std::vector<std::string>& tags) {
  std::lock_guard lock(core.draft_mu);
  Draft& d = core.draft;
  skin::sanitize_meta(d.skin, d.revision, name, "", description, tags);

  PackagedDraft out;
  out.session = d.session;
  out.sha256 = skin::skin_content_hash(d.skin);
  out.name = d.skin.name;
  out.description = d.skin.description;
  out.id = d.id;
  out.revision = d.revision;

  // The platform holds exactly these states already: they are not sent again, but the
  // metadata that is sent must still be valid (a blank name would reach the platform).
  if (d.id) {
    // synced_mu is taken while draft_mu is held, as elsewhere; the opposite order could deadlock.
    // The session must match as well as the hash, so a record left by another draft does not
    // count.
    std::lock_guard synced(core.synced_mu);
    if (core.synced && core.synced->session == out.session && core.synced->hash == out.sha256) {
      if (skin::is_blank(d.skin.name))
        return std::unexpected(ql::skin_error_to_app_error(skin::name_empty_error()));
      // Returned with package empty, which the upload reads as keeping the platform's copy.
      return out;
    }
  }
  if (auto ok = skin::validate_skin(d.skin); !ok)
    return std::unexpected(ql::skin_error_to_app_error(ok.error()));
  auto bytes = skin::write_package_bytes(d.skin);
  if (!bytes) return std::unexpected(ql::skin_error_to_app_error(bytes.error()));
  if (auto ok = check_package_size(bytes->size()); !ok) return std::unexpected(ok.error());
  out.package = std::move(*bytes);
  return out;
}

}  // namespace app
