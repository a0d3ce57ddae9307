// The update host: the manifest (latest.json) and the installers it names, both set by a test
// through POST /__fake/update. Faults apply to these paths like to any other.
#include "fake.h"

namespace fake {

void Fake::routes_update() {
  add("GET", "/update/latest.json", {.api = false, .handler = [this](Ctx& c) {
                                       std::lock_guard lock(mu_);
                                       if (!update_manifest_)
                                         return fail(c, 404, "NOT_FOUND", "no update manifest");
                                       c.res.status = 200;
                                       c.res.set_content(with_origin(*update_manifest_, c),
                                                         "application/json");
                                     }});
  prefix_routes_.push_back(
      {"/update/files/", {.api = false, .handler = [this](Ctx& c) {
                            const std::string name =
                                c.path.substr(std::string("/update/files/").size());
                            std::lock_guard lock(mu_);
                            auto it = update_files_.find(name);
                            if (it == update_files_.end())
                              return fail(c, 404, "NOT_FOUND", "no such installer");
                            c.res.status = 200;
                            c.res.set_content(it->second, "application/octet-stream");
                          }}});
}

// {"manifest": <JSON value> or "manifest_raw": "text" (null clears), "files": {"name": "<base64>"}}
// Addresses in the manifest may use the marker {origin}. Caller holds mu_.
json Fake::admin_update(const json& body) {
  if (body.contains("manifest")) {
    if (body["manifest"].is_null())
      update_manifest_.reset();
    else
      update_manifest_ = body["manifest"].dump();
  }
  if (body.contains("manifest_raw")) {
    if (body["manifest_raw"].is_null())
      update_manifest_.reset();
    else
      update_manifest_ = body["manifest_raw"].get<std::string>();
  }
  if (body.contains("files"))
    for (auto& [name, data] : body["files"].items()) {
      auto bytes = base64_decode_strict(data.get<std::string>());
      if (!bytes) return {{"error", "file " + name + " is not base64"}};
      update_files_[name] = *bytes;
    }
  return {{"ok", true}};
}

}  // namespace fake
