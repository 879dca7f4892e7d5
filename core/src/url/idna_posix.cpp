#include "url/idna.hpp"

#include <unicode/uidna.h>

#include <cstdint>
#include <memory>

namespace pendulite {
namespace {

// ICU always reports these; the options above switch their checks off, so they are not failures.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

struct UidnaClose {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One converter for the process: ICU documents the conversion functions as safe to call
// concurrently on the same UIDNA object.
const UIDNA* converter() {
  static const std::unique_ptr<UIDNA, UidnaClose> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return std::unique_ptr<UIDNA, UidnaClose>(U_SUCCESS(status) ? idna : nullptr);
  }();
  return instance.get();
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view utf8_domain) {
  const UIDNA* idna = converter();
  if (idna == nullptr) {
    return std::nullopt;
  }
  std::string out(utf8_domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t written =
        uidna_nameToASCII_UTF8(idna, utf8_domain.data(), static_cast<std::int32_t>(utf8_domain.size()), out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) {
      return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

bool idna_keeps_deviation_characters() { return true; }

}  // namespace pendulite
