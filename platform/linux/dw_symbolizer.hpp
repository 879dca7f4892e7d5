#pragma once
// Names for the frames of a crash report, from the debug information of the object files (libdw).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct Dwfl;

namespace pendulite {

class DwSymbolizer {
public:
  DwSymbolizer();
  ~DwSymbolizer();
  DwSymbolizer(const DwSymbolizer&) = delete;
  DwSymbolizer& operator=(const DwSymbolizer&) = delete;

  // "function (file:line)" when the object file at that path has the information, "function" when it
  // has only the symbol, none otherwise. The source file is named without its folder: reports leave
  // the machine, and the folder of a build is often in someone's home.
  [[nodiscard]] std::optional<std::string> symbolize(const std::string& module, std::uint64_t offset);

private:
  // Each object file is read once, however many frames fall in it.
  std::map<std::string, Dwfl*> sessions_;
};

}  // namespace pendulite
