#pragma once
// What a crash report names and says about itself, as each system's crash handler takes it.
#include <string>

namespace pendulite {

// What the reports that follow say about themselves, as the crash test marks them.
struct CrashMarkTexts {
  std::string description;
  std::string key;
  std::string attribute_name;
  std::string attribute_value;
};

struct CrashIdentity {
  std::string database;
  std::string application;
  std::string version;
};

}  // namespace pendulite
