#pragma once
// WebDriver automation of the window, for tests that click, type and read the real page. Allowed only
// when the test switch PENDULITE_WINDOW_AUTOMATION=1 is set and a WebDriver started this process tree
// (it sets WEBKIT_INSPECTOR_SERVER); never by default.
#include <webkit2/webkit2.h>

namespace pendulite {

// True when automation was allowed on the context; the web view must then be created as controlled.
bool enable_automation_if_asked(WebKitWebContext* context);
// The view a WebDriver session drives: the window's own, never a new one.
void set_automation_view(WebKitWebView* view);

}  // namespace pendulite
