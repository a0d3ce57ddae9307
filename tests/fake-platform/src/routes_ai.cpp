// The AI studio's endpoints: a stand-in image generator whose tasks move one step of a scripted
// progress list per poll. Candidates are the arrows of the sample skins; a generation copies the
// chosen sample skin into a private skin of the user, found by the detail endpoint but listed
// only by /ai/works.
#include <algorithm>

#include "fake.h"

namespace fake {

namespace {

const std::set<std::string> kAiStyles = {"cute", "cyber", "pixel", "flat", "jelly"};
// Counted in characters by utf8_length, not in bytes.
constexpr std::size_t kMaxIdea = 120;
constexpr std::size_t kCandidates = 4;

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 only continue a character.
// "AI 功能" has 9 bytes but counts as 5.
std::size_t utf8_length(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

// Reports the current step and then advances, so reading a task changes it; the callers hold mu_.
// With progress {0, 50, 100} the first two polls say running at 0 and 50, the third says done at
// 100, and later polls repeat that.
json Fake::ai_task_record(AiTask& t) {
  const std::size_t last = t.progress.empty() ? 0 : t.progress.size() - 1;
  const std::size_t at = std::min(t.step, last);
  // step stops at progress.size(), one past the last index. The active() check and the generate
  // handler rely on that value to tell that the final step has been reported.
  if (t.step <= last) ++t.step;
  const bool finished = at == last;
  std::string status = "running";
  json result = nullptr;
  std::string error_code;
  if (finished) {
    // Only "failed" changes the status. Outcomes such as "not_list" and "no_skin" end as done and
    // differ in the result they carry.
    if (t.outcome == "failed") {
      status = "failed";
      error_code = t.error_code;
    } else {
      status = "done";
      result = t.result;
    }
  }
  json out = {{"taskId", t.id},   {"kind", t.kind},
              {"status", status}, {"progress", t.progress.empty() ? 100 : t.progress[at]},
              {"result", result}, {"idea", t.idea}};
  out["errorCode"] = error_code.empty() ? json() : json(error_code);
  return out;
}

void Fake::routes_ai() {
  // A task counts as active until polls have taken it through its last step, so one that nobody
  // polls keeps new tasks out with AI_BUSY. Like new_task, it needs mu_ held, and handlers capture
  // both by value because these locals end with routes_ai.
  auto active = [this]() -> std::optional<std::string> {
    for (const auto& [id, t] : ai_tasks_)
      if (t.step < t.progress.size()) return id;
    return std::nullopt;
  };
  // Progress, outcome and error code are copied into the task, so a later admin_ai call does not
  // alter one already running. A kind without a scripted outcome gets "done".
  auto new_task = [this](const std::string& kind) -> AiTask& {
    std::string id = "ai-task-" + std::to_string(next_ai_task_++);
    AiTask& t = ai_tasks_[id];
    t.id = id;
    t.kind = kind;
    t.progress = ai_progress_;
    auto it = ai_outcome_.find(kind);
    t.outcome = it == ai_outcome_.end() ? "done" : it->second;
    t.error_code = ai_error_code_;
    return t;
  };

  add("GET", "/ai/quota", {.token = true, .handler = [this, active](Ctx& c) {
                             std::lock_guard lock(mu_);
                             json data = {{"enabled", ai_enabled_}};
                             // The key is left out when no task is active.
                             if (auto id = active()) data["activeTaskId"] = *id;
                             ok(c, data);
                           }});

  // Input is checked before the busy test, so a bad request gets its 400 even while another task
  // runs, and no task is made until every check has passed.
  add("POST", "/ai/candidates",
      {.token = true, .handler = [this, active, new_task](Ctx& c) {
         std::lock_guard lock(mu_);
         if (!ai_enabled_) return fail(c, 403, "AI_UNAVAILABLE", "AI 功能暂未开放");
         std::string idea, style;
         bool has_ref = false;
         if (content_type_of(c.req).starts_with("multipart/form-data")) {
           auto& u = uploads_[store_multipart(c)];
           if (!u.error.empty()) return fail(c, 400, "MULTIPART_INVALID", u.error);
           for (const auto& p : u.parts) {
             // Text fields must come without a filename and ref must come with one; a part of the
             // wrong sort is ignored.
             if (p.name == "idea" && !p.filename) idea = p.data;
             if (p.name == "style" && !p.filename) style = p.data;
             if (p.name == "ref" && p.filename) {
               std::string mime = p.content_type.value_or("");
               if (mime != "image/png" && mime != "image/jpeg" && mime != "image/webp" &&
                   mime != "image/gif")
                 return fail(c, 400, "AI_REF_INVALID", "参考图格式不支持");
               // Only the presence of reference bytes matters: they let the idea be empty and do
               // not affect the candidates.
               has_ref = !p.data.empty();
             }
           }
         } else if (c.body_json && c.body_json->is_object()) {
           idea = c.body_json->value("idea", "");
           style = c.body_json->value("style", "");
         }
         idea = trim(idea);
         // Trimmed first, so an idea of blanks counts as empty. The length limit holds with a
         // reference picture too: 120 characters pass, 121 do not.
         if ((idea.empty() && !has_ref) || utf8_length(idea) > kMaxIdea)
           return fail(c, 400, "AI_IDEA_INVALID", "创意描述不合适");
         if (!style.empty() && !kAiStyles.count(style))
           return fail(c, 400, "AI_IDEA_INVALID", "风格不存在");
         if (active()) return fail(c, 409, "AI_BUSY", "已有任务在进行");
         AiTask& t = new_task("candidates");
         t.idea = idea;
         t.style = style;
         // An object where clients expect an array, to exercise their handling of a malformed
         // result.
         if (t.outcome == "not_list") {
           t.result = {{"images", json::array()}};
         } else {
           t.result = json::array();
           const json skins = catalog_.value("skins", json::array());
           // Each candidate is a sample skin's arrow: the main pointer the set is built from.
           for (std::size_t i = 0; i < kCandidates && i < skins.size(); ++i) {
             const json states = skins[i].value("winList", json::array());
             const std::string url =
                 states.empty() ? skins[i].value("coverUrl", "") : states[0].value("url", "");
             // index is the skin's position in the catalogue, which the generate handler uses to
             // find the same skin again.
             t.result.push_back({{"index", i}, {"url", url}});
           }
         }
         // Only the id is returned; the result is already stored but stays hidden until polls
         // reach the last step.
         ok(c, {{"taskId", t.id}});
       }});

  add("POST", "/ai/generate",
      {.token = true, .handler = [this, active, new_task](Ctx& c) {
         std::lock_guard lock(mu_);
         if (!ai_enabled_) return fail(c, 403, "AI_UNAVAILABLE", "AI 功能暂未开放");
         const json body = c.body_json ? *c.body_json : json::object();
         const std::string from = body.value("taskId", "");
         auto it = ai_tasks_.find(from);
         if (it == ai_tasks_.end()) return fail(c, 404, "AI_TASK_NOT_FOUND", "任务不存在");
         const AiTask& cand = it->second;
         const json index = body.contains("index") ? body["index"] : json();
         // The order matters: the index must be known to be an unsigned number before get reads
         // it. A missing index is null and -1 is a signed number, so both fail here. With four
         // candidates, 0 to 3 are valid.
         if (cand.kind != "candidates" || cand.step < cand.progress.size() ||
             cand.outcome != "done" || !index.is_number_unsigned() ||
             index.get<std::size_t>() >= cand.result.size())
           return fail(c, 400, "AI_CANDIDATE_INVALID", "候选图不存在");
         if (active()) return fail(c, 409, "AI_BUSY", "已有任务在进行");
         const std::size_t chosen = index.get<std::size_t>();
         // Copied before new_task inserts into ai_tasks_, so cand is not read after the container
         // has changed.
         const std::string idea = cand.idea;
         AiTask& t = new_task("generate");
         t.idea = idea;
         t.from_task = from;
         t.index = static_cast<int>(chosen);
         if (t.outcome == "done") {
           // A copy, so the changes below leave the catalogue's own skin as it was.
           json skin = catalog_["skins"][chosen];
           // Numbered from the list's size: with two works present the next is "ai-3". Removing
           // entries from ai_skins_ would make ids repeat.
           const std::string id = "ai-" + std::to_string(ai_skins_.size() + 1);
           const json user = catalog_.value("user", json::object());
           skin["id"] = id;
           skin["name"] = idea.empty() ? "AI " + std::to_string(ai_skins_.size() + 1) : idea;
           skin["userId"] = user.value("userId", "");
           skin["nickName"] = nick_name_;
           skin["avatarUrl"] = avatar_url_;
           skin["downloadCount"] = 0;
           skin["private"] = true;
           ai_skins_.push_back(skin);
           t.result = {{"cursorId", id}};
         } else {
           t.result = json::object();  // no_skin: finished without a skin
         }
         ok(c, {{"taskId", t.id}});
       }});

  // A GET that moves the task on, so the number of requests, not elapsed time, decides when it
  // finishes.
  add("GET", "/ai/task", {.token = true, .handler = [this](Ctx& c) {
                            std::lock_guard lock(mu_);
                            auto it = ai_tasks_.find(c.query("taskId"));
                            if (it == ai_tasks_.end())
                              return fail(c, 404, "AI_TASK_NOT_FOUND", "任务不存在");
                            ok(c, ai_task_record(it->second));
                          }});

  add("GET", "/ai/works", {.token = true, .handler = [this](Ctx& c) {
                             std::lock_guard lock(mu_);
                             std::vector<json> items;
                             // Works are appended as they are made, so walking backwards lists the
                             // newest first.
                             for (auto it = ai_skins_.rbegin(); it != ai_skins_.rend(); ++it)
                               items.push_back(card(*it));
                             std::string p = c.query("page");
                             // Accepts a single digit from 1 to 9; anything else, such as "", "0"
                             // or "10", means page 1.
                             int page =
                                 p.size() == 1 && p[0] >= '1' && p[0] <= '9' ? p[0] - '0' : 1;
                             ok(c, page_of(items, page));
                           }});
}

// {"enabled": bool, "progress": [N, …], "outcome": {"candidates": "done"/"failed"/"not_list",
//  "generate": "done"/"failed"/"no_skin"}, "error_code": "AI_…" or ""}; each applies to tasks
// made afterwards. Caller holds mu_.
json Fake::admin_ai(const json& body) {
  if (body.contains("enabled")) ai_enabled_ = body["enabled"].get<bool>();
  if (body.contains("progress")) {
    std::vector<int> steps = body["progress"].get<std::vector<int>>();
    // With no steps a task would count as finished before its first poll.
    if (steps.empty()) return {{"error", "progress needs at least one step"}};
    ai_progress_ = steps;
  }
  // Merged kind by kind, so setting "generate" leaves the outcome for "candidates" in place.
  if (body.contains("outcome"))
    for (auto& [kind, outcome] : body["outcome"].items())
      ai_outcome_[kind] = outcome.get<std::string>();
  if (body.contains("error_code")) ai_error_code_ = body["error_code"].get<std::string>();
  json tasks = json::array();
  // Listing tasks here does not advance them. polls stops rising once a task has finished.
  for (const auto& [id, t] : ai_tasks_)
    tasks.push_back({{"taskId", id}, {"kind", t.kind}, {"polls", t.step}, {"idea", t.idea}});
  return {{"enabled", ai_enabled_}, {"progress", ai_progress_}, {"tasks", tasks}};
}

}  // namespace fake
