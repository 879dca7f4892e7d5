#include "linux/dw_symbolizer.hpp"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>

#include <cstdlib>
#include <filesystem>

namespace pendulite {
namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

const Dwfl_Callbacks kCallbacks = {
    .find_elf = dwfl_build_id_find_elf,
    .find_debuginfo = dwfl_standard_find_debuginfo,
    .section_address = dwfl_offline_section_address,
    .debuginfo_path = nullptr,
};

}  // namespace

DwSymbolizer::DwSymbolizer() = default;

DwSymbolizer::~DwSymbolizer() {
  for (auto& [path, session] : sessions_) {
    if (session != nullptr) dwfl_end(session);
  }
}

std::optional<std::string> DwSymbolizer::symbolize(const std::string& module_path, std::uint64_t offset) {
  if (module_path.empty()) return std::nullopt;
  auto [entry, fresh] = sessions_.try_emplace(module_path, nullptr);
  if (fresh) {
    Dwfl* session = dwfl_begin(&kCallbacks);
    if (session != nullptr) {
      if (dwfl_report_offline(session, "", module_path.c_str(), -1) == nullptr) {
        dwfl_end(session);
        session = nullptr;
      } else {
        dwfl_report_end(session, nullptr, nullptr);
      }
    }
    entry->second = session;
  }
  if (entry->second == nullptr) return std::nullopt;
  Dwfl_Module* module = nullptr;
  dwfl_getmodules(
      entry->second,
      [](Dwfl_Module* found, void**, const char*, Dwarf_Addr, void* arg) {
        *static_cast<Dwfl_Module**>(arg) = found;
        return static_cast<int>(DWARF_CB_ABORT);
      },
      static_cast<void*>(&module), 0);
  if (module == nullptr) return std::nullopt;
  Dwarf_Addr start = 0;
  dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
  const Dwarf_Addr address = start + offset;
  const char* name = dwfl_module_addrname(module, address);
  if (name == nullptr) return std::nullopt;
  std::string out = demangle(name);
  if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
    int number = 0;
    if (const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
      out += " (" + std::filesystem::path(file).filename().string() + ":" + std::to_string(number) + ")";
    }
  }
  return out;
}

}  // namespace pendulite
