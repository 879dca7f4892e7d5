// Which process sway's tree names for a window of the toplevel list.
#include "linux/sway_ipc.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pendulite {
namespace {

// Shaped as sway 1.7 answers get_tree: outputs, workspaces, containers; views carry pid and app_id
// (null for Xwayland, whose class is in window_properties).
constexpr const char* kTree = R"({
  "type": "root", "nodes": [{
    "type": "output", "nodes": [{
      "type": "workspace", "nodes": [
        {"type": "con", "pid": 101, "app_id": "org.gnome.TextEditor", "name": "notes.txt", "focused": false,
         "nodes": []},
        {"type": "con", "pid": 102, "app_id": "org.gnome.TextEditor", "name": "todo.txt", "focused": false,
         "nodes": []},
        {"type": "con", "pid": 103, "app_id": "foot", "name": "bash", "focused": true, "nodes": []},
        {"type": "con", "pid": 104, "app_id": "foot", "name": "vim", "focused": false, "nodes": []}],
      "floating_nodes": [
        {"type": "floating_con", "pid": 105, "app_id": null, "name": "xterm",
         "window_properties": {"class": "XTerm", "instance": "xterm"}, "focused": false, "nodes": []},
        {"type": "floating_con", "pid": 106, "app_id": "twin", "name": "same", "nodes": []},
        {"type": "floating_con", "pid": 107, "app_id": "twin", "name": "same", "nodes": []}]
    }]
  }]
})";

TEST(SwayTree, NamesTheProcessOfAWindowByItsAppIdAndTitle) {
  struct Case {
    const char* what;
    const char* app_id;
    const char* title;
    std::optional<std::uint32_t> pid;
  };
  const Case cases[] = {
      {"one of two windows of an app, by its title", "org.gnome.TextEditor", "todo.txt", 102},
      {"the focused view of the app, whatever its title says by now", "foot", "a newer title", 103},
      {"an Xwayland view by its class", "XTerm", "xterm", 105},
      {"two views alike: neither is taken", "twin", "same", std::nullopt},
      {"no such app", "nothing", "notes.txt", std::nullopt},
      {"a title without its app id", "foot", "notes.txt", 103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pid_in_sway_tree(kTree, c.app_id, c.title), c.pid);
  }
}

TEST(SwayTree, AReplyThatIsNoTreeNamesNothing) {
  for (const char* reply : {"", "{", "[]", R"({"nodes": "x"})", R"({"nodes": [{"pid": -4, "app_id": "a"}]})"}) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(pid_in_sway_tree(reply, "a", ""), std::nullopt);
  }
}

TEST(SwayTree, NoSocketNoAnswer) { EXPECT_EQ(sway_window_pid("/nonexistent/sway-ipc.sock", "a", "b"), std::nullopt); }

}  // namespace
}  // namespace pendulite
