#include "capture/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace pendulite {

void name_this_thread(std::string_view name) {
  // Longer names are refused outright, so keep the part that fits.
  std::string kept(name.substr(0, 15));
  pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace pendulite
