/*
 * Lets a WebDriver drive this window only when both environment switches are set. Each session
 * started then is given the application's name and version. Its request for a new view is answered
 * with the view passed to `set_automation_view`, which must be set before a session asks for it.
 */
#include "automation.hpp"

#include <cstring>

namespace pendulite {
namespace {

// Null until `set_automation_view` is called; while null, a session's request for a view gets
// none.
WebKitWebView* automated_view = nullptr;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  // A reference is added to the returned view, so the window keeps its own.
  return automated_view != nullptr ? WEBKIT_WEB_VIEW(g_object_ref(automated_view)) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "pendulite-window");
  webkit_application_info_set_version(info, 0, 2, 6);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

bool enable_automation_if_asked(WebKitWebContext* context) {
  const char* wanted = g_getenv("PENDULITE_WINDOW_AUTOMATION");
  // Only the exact value "1" enables automation, and only when WEBKIT_INSPECTOR_SERVER is also
  // set.
  if (wanted == nullptr || std::strcmp(wanted, "1") != 0 || g_getenv("WEBKIT_INSPECTOR_SERVER") == nullptr) {
    return false;
  }
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  return true;
}

void set_automation_view(WebKitWebView* view) { automated_view = view; }

}  // namespace pendulite
