// The baseline of the window's measurements: a bare WebKitGTK window of the same size showing the same
// page from a file, with nothing of the agent. Prints "painted <ms>" (from process start to the first
// frame after the page loaded) and stays until killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {
const auto started = std::chrono::steady_clock::now();
bool loaded = false;

void on_after_paint(GdkFrameClock* clock, gpointer) {
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), nullptr);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("painted %lld\n", static_cast<long long>(ms.count()));
  std::fflush(stdout);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || loaded) return;
  loaded = true;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  g_signal_connect(gtk_widget_get_frame_clock(top), "after-paint", G_CALLBACK(on_after_paint), nullptr);
  gtk_widget_queue_draw(top);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_webview <url>\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 800);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
}
