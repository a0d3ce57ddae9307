/*
 * Builds the error value that commands answer with and turns it into text or JSON. The factories
 * fill only the fields their kind needs: Api carries a status and an optional code, Io carries
 * either a system code or a plain detail, and the other kinds carry just a message. message() and
 * diagnostic() read those fields back by kind, and app_error_json puts the result into one object.
 * The converters at the end map skin import failures and exceptions onto the same kinds.
 */
#include "ql/app_error.h"

#include <cerrno>
#include <cstring>

namespace ql {

AppError AppError::api(std::uint16_t status, std::string message, std::optional<std::string> code) {
  AppError e(Kind::Api, std::move(message));
  e.status_ = status;
  e.code_ = std::move(code);
  return e;
}

AppError AppError::io(std::error_code code) {
  AppError e(Kind::Io, {});
  e.io_ = IoError{code, {}};
  return e;
}

AppError AppError::io_detail(std::string detail) {
  AppError e(Kind::Io, {});
  e.io_ = IoError{{}, std::move(detail)};
  return e;
}

// Call it straight after the failing system call, since a later call may overwrite errno.
AppError AppError::last_os_error() { return io(std::error_code(errno, std::system_category())); }

const char* AppError::kind_text() const {
  switch (kind_) {
    case Kind::Network:
      return "network";
    case Kind::Api:
      return "api";
    case Kind::Cursor:
      return "cursor";
    case Kind::Invalid:
      return "invalid";
    case Kind::Io:
      return "io";
    case Kind::Unsupported:
      return "unsupported";
    case Kind::Other:
      return "unknown";
  }
  return "unknown";
}

std::string AppError::message() const {
  if (kind_ != Kind::Io) return message_;
  if (!io_) return {};
  // A zero code counts as no code, so the detail is the text; code 2 on Linux gives "No such file
  // or directory (os error 2)".
  if (!io_->code) return io_->detail;
  // The system's own text followed by the numeric code, as users of the OS error see it.
  return io_->code.message() + " (os error " + std::to_string(io_->code.value()) + ")";
}

std::string AppError::diagnostic() const {
  switch (kind_) {
    case Kind::Network:
      return "Network(" + message_ + ")";
    case Kind::Api:
      return "Api { status: " + std::to_string(status_.value_or(0)) + ", message: " + message_ +
             ", code: " + (code_ ? *code_ : std::string("None")) + " }";
    case Kind::Cursor:
      return "Cursor(" + message_ + ")";
    case Kind::Invalid:
      return "Invalid(" + message_ + ")";
    case Kind::Io:
      return "Io(" + message() + ")";
    case Kind::Unsupported:
      return "Unsupported(" + message_ + ")";
    case Kind::Other:
      return "Other(" + message_ + ")";
  }
  return message_;
}

nlohmann::json app_error_json(const AppError& error) {
  nlohmann::json out = nlohmann::json::object();  // keys kept in byte order
  // An absent code or status is written as null, so all four keys are present in every object.
  out["code"] = error.code() ? nlohmann::json(*error.code()) : nlohmann::json(nullptr);
  out["kind"] = error.kind_text();
  out["message"] = error.message();
  out["status"] = error.status() ? nlohmann::json(*error.status()) : nlohmann::json(nullptr);
  return out;
}

AppError skin_error_to_app_error(const skin::ImportFailure& f) {
  using K = skin::ImportFailure::Kind;
  switch (f.kind) {
    case K::kImport:
      return AppError::invalid(f.error.message);
    case K::kMessage:
      return AppError::invalid(f.text);
    case K::kIo:
      // The system code wins when it is set, which keeps its number in the message; otherwise only
      // the text is left to carry over.
      return f.io ? AppError::io(f.io) : AppError::io_detail(f.text);
    case K::kCursor:
      return AppError::cursor(f.text);
    case K::kUnsupported:
      return AppError::unsupported(f.text);
    case K::kOther:
      return AppError::other(f.text);
  }
  return AppError::other(f.what());
}

AppError skin_error_to_app_error(const skin::ImportError& error) {
  return AppError::invalid(error.message);
}

AppError json_error_to_app_error(const std::exception& error) {
  return AppError::other(error.what());
}

}  // namespace ql
