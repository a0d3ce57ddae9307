// The session token sealed to the user with the data protection API, kept as base64 text.
#include <windows.h>
// After windows.h: the protection API needs its types.
#include <dpapi.h>
#include <wincrypt.h>

#include <vector>

#include "platform/token_seal.h"

namespace app::platform {

namespace {

// Mixed into the seal so that another program's sealed blob does not open as a token.
constexpr char kEntropy[] = "lumetto session token";

// Leaves out the closing NUL: 21 bytes. Sealing and unsealing need the same bytes, so changing the
// text makes tokens sealed earlier unreadable. The cast only satisfies DATA_BLOB's non-const
// pointer.
DATA_BLOB entropy_blob() {
  return {static_cast<DWORD>(sizeof kEntropy - 1),
          reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
}

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

class DataProtectionSeal : public ql::TokenSeal {
 public:
  // Encrypts the token for the current user, then turns the binary blob into text. With
  // CRYPTPROTECT_UI_FORBIDDEN the call fails instead of showing a prompt.
  std::expected<std::string, std::error_code> seal(std::string_view token) const override {
    DATA_BLOB in{static_cast<DWORD>(token.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
    DATA_BLOB entropy = entropy_blob();
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Lumetto session", &entropy, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
      return std::unexpected(last_error());
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD chars = 0;
    std::string text;
    // The first call only measures, closing NUL included; the second writes and answers the length
    // without it. A 3-byte blob would give 5, then 4.
    bool ok = CryptBinaryToStringA(out.pbData, out.cbData, flags, nullptr, &chars);
    if (ok) {
      text.resize(chars);
      ok = CryptBinaryToStringA(out.pbData, out.cbData, flags, text.data(), &chars);
      text.resize(chars);  // without the closing NUL
    }
    // Taken before the clean-up calls, which could replace the last error.
    auto error = ok ? std::error_code() : last_error();
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    if (!ok) return std::unexpected(error);
    return text;
  }

  // Reverses seal: base64 to blob, blob to token. Bad base64, another user's blob or different
  // entropy all answer nullopt, with no reason given.
  std::optional<std::string> unseal(std::string_view sealed) const override {
    DWORD size = 0;
    if (!CryptStringToBinaryA(sealed.data(), static_cast<DWORD>(sealed.size()), CRYPT_STRING_BASE64,
                              nullptr, &size, nullptr, nullptr))
      return std::nullopt;
    // The measuring call above set size; the decoding call sets it again to the bytes written,
    // which is the length handed on.
    std::vector<BYTE> blob(size);
    if (!CryptStringToBinaryA(sealed.data(), static_cast<DWORD>(sealed.size()), CRYPT_STRING_BASE64,
                              blob.data(), &size, nullptr, nullptr))
      return std::nullopt;
    DATA_BLOB in{size, blob.data()};
    DATA_BLOB entropy = entropy_blob();
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
      return std::nullopt;
    // The token is copied first, then the system's plaintext buffer is wiped before it is freed,
    // so no readable token stays in released memory.
    std::string token(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return token;
  }
};

}  // namespace

// One stateless seal, built on first use; callers must not delete it.
const ql::TokenSeal* token_seal() {
  static const DataProtectionSeal seal;
  return &seal;
}

}  // namespace app::platform
