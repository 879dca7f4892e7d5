// Build-time tool: renders the application's SVG icon to PNG files of the given sizes, for the tray,
// the desktop entry and places that take no SVG.
//   render_icon <icon.svg> <output folder> <size>...
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: render_icon <icon.svg> <output folder> <size>...\n");
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
    if (pixbuf == nullptr) {
      std::fprintf(stderr, "render_icon: %s\n", error->message);
      return 1;
    }
    const std::string out = std::string(argv[2]) + "/pendulite-" + std::to_string(size) + ".png";
    if (gdk_pixbuf_save(pixbuf, out.c_str(), "png", &error, nullptr) == FALSE) {
      std::fprintf(stderr, "render_icon: %s\n", error->message);
      return 1;
    }
    g_object_unref(pixbuf);
  }
  return 0;
}
