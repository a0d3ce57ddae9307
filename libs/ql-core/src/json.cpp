/*
 * Writes JSON on one line and reads it strictly. The writers turn bad UTF-8 into replacement
 * characters and floats into their shortest digits. The reader lets the library's parser send
 * events to StrictSax, which builds the tree with a stack of open containers and stops at a
 * repeated key; parse_json_strict then hands out the tree or the error text.
 */
#include "ql/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ql {

std::string dump_compact(const nlohmann::json& value) {
  // An indent of -1 keeps it on one line. With replace, invalid UTF-8 becomes U+FFFD; the default
  // handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_compact(const Record& value) {
  return value.dump(-1, ' ', false, Record::error_handler_t::replace);
}

namespace {
// The double nearest to the shortest decimal form of the float; the JSON writer then
// prints that double in its own shortest form, which is the same digits.
double shortest_double(float value) {
  char buf[64];
  // 0.1f gives "0.1" and so the double 0.1; a plain cast would print as 0.10000000149011612. The
  // buffer has ample room for the digits and the final zero.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  *res.ptr = '\0';
  return std::strtod(buf, nullptr);
}
}  // namespace

nlohmann::json json_f32(float value) {
  // JSON has no NaN or infinity, so they are written as null.
  if (!std::isfinite(value)) return nullptr;
  return shortest_double(value);
}

Record record_f32(float value) {
  if (!std::isfinite(value)) return nullptr;
  return shortest_double(value);
}

std::string json_quote(std::string_view text) {
  return dump_compact(nlohmann::json(std::string(text)));
}

}  // namespace ql

namespace ql {

namespace {

// Builds the value like the library's own DOM parser, and fails on a repeated key.
class StrictSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;
  // Complete only if the parse succeeded; after a failure it holds the part built so far.
  json root;
  std::string error;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t&) override {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    json& obj = *stack_.back();
    if (obj.contains(k)) {
      error = "duplicate member `" + k + "`";
      return false;
    }
    key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  template <class V>
  bool put(V&& v) {
    // No open container means the value is the whole document, such as a bare 5.
    if (stack_.empty()) {
      root = json(std::forward<V>(v));
      return true;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(json(std::forward<V>(v)));
    } else {
      top[key_] = json(std::forward<V>(v));
    }
    return true;
  }
  // Puts the empty container in its final place first, then fills it there through the pointer on
  // the stack.
  bool open(json empty) {
    json* slot;
    if (stack_.empty()) {
      root = std::move(empty);
      slot = &root;
    } else {
      json& top = *stack_.back();
      if (top.is_array()) {
        top.push_back(std::move(empty));
        slot = &top.back();
      } else {
        top[key_] = std::move(empty);
        slot = &top[key_];
      }
    }
    // A parent gets no new element while its child is open, so an array can move its elements only
    // when no pointer to them is left here.
    stack_.push_back(slot);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<json*> stack_;
  std::string key_;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text) {
  StrictSax sax;
  // The last argument demands that the text end after the value: "1 2" is refused.
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax,
                                      nlohmann::json::input_format_t::json, true);
  if (!ok) return std::unexpected(sax.error.empty() ? std::string("invalid JSON") : sax.error);
  return std::move(sax.root);
}

}  // namespace ql
