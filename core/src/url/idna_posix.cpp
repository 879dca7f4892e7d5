#include "url/idna.hpp"

#include <dlfcn.h>
#include <unicode/uidna.h>

#include <cstdint>

namespace pendulite {
namespace {

// ICU is loaded the first time a name is not plain ASCII, which few are: linked, it would be loaded at
// every start and its relocated tables would cost the agent about 90 kB for as long as it runs. It is
// never unloaded. The names are ICU's own, with their version suffix (uidna_openUTS46_72), and the
// library is the one the headers belong to.
#define PENDULITE_ICU_NAME(name) PENDULITE_ICU_TEXT(name)
#define PENDULITE_ICU_TEXT(name) #name
constexpr const char* kIcuLibrary = "libicuuc.so." U_ICU_VERSION_SHORT;

struct Icu {
  decltype(&uidna_openUTS46) open = nullptr;
  decltype(&uidna_nameToASCII_UTF8) to_ascii = nullptr;
};

template <class Function>
bool find(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(::dlsym(library, name));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  return out != nullptr;
}

Icu load_icu() {
  void* library = ::dlopen(kIcuLibrary, RTLD_NOW | RTLD_LOCAL);
  Icu icu;
  if (library == nullptr) return icu;
  if (!find(library, PENDULITE_ICU_NAME(uidna_openUTS46), icu.open) ||
      !find(library, PENDULITE_ICU_NAME(uidna_nameToASCII_UTF8), icu.to_ascii)) {
    return Icu{};
  }
  return icu;
}

// ICU always reports these; the options above switch their checks off, so they are not failures.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

struct Converter {
  const UIDNA* idna = nullptr;
  decltype(&uidna_nameToASCII_UTF8) to_ascii = nullptr;
};

// One converter for the process, kept as long as the library: ICU documents the conversion
// functions as safe to call concurrently on the same UIDNA object.
const Converter& converter() {
  static const Converter instance = [] {
    const Icu icu = load_icu();
    if (icu.open == nullptr) return Converter{};
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = icu.open(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? Converter{idna, icu.to_ascii} : Converter{};
  }();
  return instance;
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view utf8_domain) {
  const Converter& icu = converter();
  if (icu.idna == nullptr) {
    return std::nullopt;
  }
  std::string out(utf8_domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t written =
        icu.to_ascii(icu.idna, utf8_domain.data(), static_cast<std::int32_t>(utf8_domain.size()), out.data(),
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
