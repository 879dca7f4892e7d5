#include "linux/dw_symbolizer.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>

#include <cstdlib>
#include <filesystem>

namespace pendulite {
namespace {

// libdw is loaded the first time a crash report has frames to name, which is seldom: linked, it and
// the libraries it brings (libelf, liblzma, libbz2) would be loaded at every start and cost the agent
// about 60 kB of relocated data for as long as it runs. It is never unloaded.
struct Dw {
  decltype(&dwfl_begin) begin = nullptr;
  decltype(&dwfl_end) end = nullptr;
  decltype(&dwfl_report_offline) report_offline = nullptr;
  decltype(&dwfl_report_end) report_end = nullptr;
  decltype(&dwfl_getmodules) getmodules = nullptr;
  decltype(&dwfl_module_info) module_info = nullptr;
  decltype(&dwfl_module_addrname) module_addrname = nullptr;
  decltype(&dwfl_module_getsrc) module_getsrc = nullptr;
  decltype(&dwfl_lineinfo) lineinfo = nullptr;
  Dwfl_Callbacks callbacks{};
  [[nodiscard]] bool loaded() const { return begin != nullptr; }
};

template <class Function>
bool find(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(::dlsym(library, name));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  return out != nullptr;
}

Dw load_dw() {
  void* library = ::dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return {};
  Dw dw;
  const bool found =
      find(library, "dwfl_begin", dw.begin) && find(library, "dwfl_end", dw.end) &&
      find(library, "dwfl_report_offline", dw.report_offline) && find(library, "dwfl_report_end", dw.report_end) &&
      find(library, "dwfl_getmodules", dw.getmodules) && find(library, "dwfl_module_info", dw.module_info) &&
      find(library, "dwfl_module_addrname", dw.module_addrname) &&
      find(library, "dwfl_module_getsrc", dw.module_getsrc) && find(library, "dwfl_lineinfo", dw.lineinfo) &&
      find(library, "dwfl_build_id_find_elf", dw.callbacks.find_elf) &&
      find(library, "dwfl_standard_find_debuginfo", dw.callbacks.find_debuginfo) &&
      find(library, "dwfl_offline_section_address", dw.callbacks.section_address);
  return found ? dw : Dw{};
}

const Dw& dw() {
  static const Dw instance = load_dw();
  return instance;
}

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

}  // namespace

DwSymbolizer::DwSymbolizer() = default;

DwSymbolizer::~DwSymbolizer() {
  for (auto& [path, session] : sessions_) {
    if (session != nullptr) dw().end(session);
  }
}

std::optional<std::string> DwSymbolizer::symbolize(const std::string& module_path, std::uint64_t offset) {
  if (module_path.empty() || !dw().loaded()) return std::nullopt;
  const Dw& lib = dw();
  auto [entry, fresh] = sessions_.try_emplace(module_path, nullptr);
  if (fresh) {
    Dwfl* session = lib.begin(&lib.callbacks);
    if (session != nullptr) {
      if (lib.report_offline(session, "", module_path.c_str(), -1) == nullptr) {
        lib.end(session);
        session = nullptr;
      } else {
        lib.report_end(session, nullptr, nullptr);
      }
    }
    entry->second = session;
  }
  if (entry->second == nullptr) return std::nullopt;
  Dwfl_Module* module = nullptr;
  lib.getmodules(
      entry->second,
      [](Dwfl_Module* found, void**, const char*, Dwarf_Addr, void* arg) {
        *static_cast<Dwfl_Module**>(arg) = found;
        return static_cast<int>(DWARF_CB_ABORT);
      },
      static_cast<void*>(&module), 0);
  if (module == nullptr) return std::nullopt;
  Dwarf_Addr start = 0;
  lib.module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
  const Dwarf_Addr address = start + offset;
  const char* name = lib.module_addrname(module, address);
  if (name == nullptr) return std::nullopt;
  std::string out = demangle(name);
  if (Dwfl_Line* line = lib.module_getsrc(module, address)) {
    int number = 0;
    if (const char* file = lib.lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
      out += " (" + std::filesystem::path(file).filename().string() + ":" + std::to_string(number) + ")";
    }
  }
  return out;
}

}  // namespace pendulite
