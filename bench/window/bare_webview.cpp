// The baseline of the window's measurements: a bare WebKitGTK window of the same size showing the same
// page, with nothing of the agent. Prints "painted <ms>" (from process start to the first frame after
// the page loaded; see ms_since_start) and stays until killed.
//   bare_webview <url>                 a page the web view loads by itself (file://...)
//   bare_webview --serve <folder>      the web client's built files from <folder>, under a scheme of
//                                      its own as the window serves them (their paths are absolute, so
//                                      file:// cannot load them), with a document-start stub that
//                                      answers the client's first question with a signed-out snapshot,
//                                      so that it paints the same sign-in card as the agent's window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
const auto started = std::chrono::steady_clock::now();
bool loaded = false;
std::string folder;

constexpr const char* kStubBridge = R"(
(() => {
  const snapshot = {signedIn: false, serverUrl: "https://pendulite.io", deviceName: "", capturePaused: false,
    privateMode: false, captureSupported: true, permissions: {accessibility: "granted"}, signedOutReason: null};
  window.__PENDULITE__ = {
    invoke: (command) => Promise.resolve(command === "desktop_state" ? snapshot : null),
    listen: () => Promise.resolve(() => {}),
    emit: () => Promise.resolve(),
  };
})();
)";

const char* mime_for(const std::string& path) {
  const auto ends = [&](const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".webmanifest")) return "application/manifest+json";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

void serve_file(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path.back() == '/') path += "index.html";
  if (path.find("..") != std::string::npos) path = "/missing";
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents((folder + path).c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime_for(path));
  g_object_unref(stream);
}

// From the moment the process was asked for: the launcher's wall clock in PENDULITE_BARE_STARTED_NS,
// taken just before the exec, so that loading the libraries counts as it does for the agent's window;
// without it, from the first thing this process ran.
long long ms_since_start() {
  if (const char* launched = std::getenv("PENDULITE_BARE_STARTED_NS")) {
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    return (now.count() - std::atoll(launched)) / 1'000'000;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
}

void on_after_paint(GdkFrameClock* clock, gpointer) {
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), nullptr);
  std::printf("painted %lld\n", ms_since_start());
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
  const bool serve = argc == 3 && std::strcmp(argv[1], "--serve") == 0;
  if (argc != 2 && !serve) {
    std::fprintf(stderr, "usage: bare_webview <url> | bare_webview --serve <folder>\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 800);
  GtkWidget* view = nullptr;
  std::string uri;
  if (serve) {
    folder = argv[2];
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", serve_file, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* stub = webkit_user_script_new(kStubBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, stub);
    webkit_user_script_unref(stub);
    view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    uri = "bare://localhost/app/";
  } else {
    view = webkit_web_view_new();
    uri = argv[1];
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_main();
}
