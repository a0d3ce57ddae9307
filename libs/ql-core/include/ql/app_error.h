// The one error type of every command, and its JSON form for the page.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "skin/import_error.h"

namespace ql {

class AppError {
 public:
  enum class Kind { Network, Api, Cursor, Invalid, Io, Unsupported, Other };

  // The operating-system error of a failed file or registry call, kept as the error itself.
  struct IoError {
    std::error_code code;
    std::string detail;  // used instead of the system text when the error has no code
    // Declared here, so that AppError's own defaulted comparison can use it.
    bool operator==(const IoError&) const = default;
  };

  static AppError network(std::string message) { return {Kind::Network, std::move(message)}; }
  static AppError api(std::uint16_t status, std::string message,
                      std::optional<std::string> code = std::nullopt);
  static AppError cursor(std::string message) { return {Kind::Cursor, std::move(message)}; }
  static AppError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
  static AppError io(std::error_code code);
  // An I/O failure that has no system error code (for example a short write).
  static AppError io_detail(std::string detail);
  static AppError unsupported(std::string message) {
    return {Kind::Unsupported, std::move(message)};
  }
  static AppError other(std::string message) { return {Kind::Other, std::move(message)}; }
  // The error of the last failed C library call (errno).
  static AppError last_os_error();

  Kind kind() const { return kind_; }
  // "network", "api", "cursor", "invalid", "io", "unsupported" or "unknown".
  const char* kind_text() const;
  std::optional<std::uint16_t> status() const { return status_; }
  const std::optional<std::string>& code() const { return code_; }
  const std::optional<IoError>& io_error() const { return io_; }

  // The display form: the payload text, or for Io the system's text and " (os error N)".
  std::string message() const;
  // Variant name and payload, for diagnostics.
  std::string diagnostic() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
  std::optional<std::uint16_t> status_;
  std::optional<std::string> code_;
  std::optional<IoError> io_;
};

// The object {code, kind, message, status} with keys in byte order, absent values null.
nlohmann::json app_error_json(const AppError& error);
inline std::string error_message(const AppError& error) { return error.message(); }
// A failure of the skin library: an ImportError or a plain text becomes Invalid (key and
// parameters dropped), an I/O failure Io, and its cursor, unsupported and other texts the
// variants of the same names.
AppError skin_error_to_app_error(const skin::ImportFailure& failure);
AppError skin_error_to_app_error(const skin::ImportError& error);

// JSON reading and writing failures are kind "unknown" with the library's own text.
AppError json_error_to_app_error(const std::exception& error);

}  // namespace ql
