#pragma once
// Names for the frames of a crash report, from the debug information of the object files (libdw).
#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct Dwfl;

namespace pendulite {

class DwSymbolizer {
public:
  DwSymbolizer();
  ~DwSymbolizer();
  DwSymbolizer(const DwSymbolizer&) = delete;
  DwSymbolizer& operator=(const DwSymbolizer&) = delete;

  // "function (file:line)" when the object file has the information, otherwise "module+0xoffset".
  // An empty module means the offset is an absolute address that no object file held.
  [[nodiscard]] std::string symbolize(const std::string& module, std::uint64_t offset);

private:
  // Each object file is read once, however many frames fall in it.
  std::map<std::string, Dwfl*> sessions_;
};

}  // namespace pendulite
