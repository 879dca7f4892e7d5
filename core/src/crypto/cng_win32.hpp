#pragma once
// What the Windows crypto seams share of CNG (bcrypt.dll): algorithm providers opened once per
// process, and status codes as texts. Windows only.
#include <windows.h>

#include <bcrypt.h>

#include <string>

namespace pendulite {

struct CngProvider {
  BCRYPT_ALG_HANDLE handle = nullptr;  // nullptr when opening failed
  NTSTATUS status = 0;                 // why it failed
};

// AES with the GCM chaining mode set, and SHA-256. CNG documents provider handles as usable from
// several threads at once, so each is opened on first use and kept until the process ends.
[[nodiscard]] const CngProvider& cng_aes_gcm();
[[nodiscard]] const CngProvider& cng_sha256();

[[nodiscard]] inline bool cng_succeeded(NTSTATUS status) { return status >= 0; }

// "NTSTATUS 0xC000000D", since bcrypt's codes have no message text of their own.
[[nodiscard]] std::string ntstatus_text(NTSTATUS status);

}  // namespace pendulite
