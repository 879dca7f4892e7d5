#include "http/curl_http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "text/utf8.hpp"

namespace pendulite {
namespace {

// Handles kept for reuse beyond this are cleaned up; concurrent requests are few.
constexpr std::size_t kMaxIdleHandles = 4;

void init_curl_once() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  static_cast<void>(init);
}

struct BodySink {
  std::string* body;
  std::size_t limit;
  bool exceeded = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  if (sink->body->size() + bytes > sink->limit) {
    sink->exceeded = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body->append(data, bytes);
  return bytes;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return ascii_iequals(h.first, name); });
}

// Called by curl about once a second even while nothing moves; a non-zero answer aborts the transfer.
int abort_when_cancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) {
    return false;
  }
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

std::string transport_error(CURLcode code, const char* detail) {
  std::string text = "HTTP request failed: ";
  text += (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
  return text;
}

}  // namespace

CurlHttpClient::CurlHttpClient(CurlHttpLimits limits, std::stop_token cancel)
    : limits_(std::move(limits)), cancel_(std::move(cancel)) {
  init_curl_once();
}

CurlHttpClient::~CurlHttpClient() {
  for (void* handle : idle_handles_) {
    curl_easy_cleanup(static_cast<CURL*>(handle));
  }
}

void* CurlHttpClient::take_handle() {
  {
    std::lock_guard<std::mutex> held(pool_mutex_);
    if (!idle_handles_.empty()) {
      void* handle = idle_handles_.back();
      idle_handles_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void CurlHttpClient::give_back(void* handle) {
  {
    std::lock_guard<std::mutex> held(pool_mutex_);
    if (idle_handles_.size() < kMaxIdleHandles) {
      idle_handles_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

std::expected<HttpResponse, std::string> CurlHttpClient::exchange(std::string_view method, std::string_view url,
                                                                  const HttpHeaders& headers,
                                                                  const std::optional<std::string>& body,
                                                                  Redirects redirects) {
  if (cancel_.stop_requested()) {
    return std::unexpected(std::string(kHttpCancelledText));
  }
  if (!is_http_token(method)) {
    return std::unexpected("HTTP request failed: invalid method");
  }
  const std::string method_text(method);
  std::string url_text(url);
  if (!is_safe_header_value(url_text)) {
    return std::unexpected("HTTP request failed: invalid URL");
  }

  Slist header_list;
  for (const auto& [name, value] : headers) {
    if (!is_http_token(name) || !is_safe_header_value(value)) {
      return std::unexpected("HTTP request failed: invalid header");
    }
    // "Name;" is curl's way of sending a header with an empty value.
    if (!append(header_list, value.empty() ? name + ";" : name + ": " + value)) {
      return std::unexpected("HTTP request failed: out of memory");
    }
  }
  // curl would add these on its own; callers decide every header that matters.
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!has_header(headers, name) && !append(header_list, std::string(name) + ":")) {
      return std::unexpected("HTTP request failed: out of memory");
    }
  }

  // Under a rule, each redirect is judged here before it is followed, so curl itself follows none.
  const bool curl_follows = redirects == Redirects::Any;
  const char* protocols = redirects == Redirects::HttpsOnly ? "https" : "http,https";
  for (long hops = 0;; ++hops) {
    if (cancel_.stop_requested()) {
      return std::unexpected(std::string(kHttpCancelledText));
    }
    CURL* curl = static_cast<CURL*>(take_handle());
    if (curl == nullptr) {
      return std::unexpected("HTTP request failed: could not create a request handle");
    }
    curl_easy_reset(curl);

    std::string response_body;
    BodySink sink{&response_body, limits_.max_body_bytes};
    char error_detail[CURL_ERROR_SIZE] = {};
    const long timeout_ms = static_cast<long>(limits_.timeout.count());
    const std::string ca_file = limits_.ca_file.string();

    curl_easy_setopt(curl, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, curl_follows ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits_.max_redirects);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
      curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.max_body_bytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_detail);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &abort_when_cancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancel_);

    if (method_text == "GET" && !body) {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method_text == "HEAD" && !body) {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
      if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
      }
      // A plain POST lets curl turn it into a GET on a 301, 302 or 303, as browsers do.
      if (method_text != "POST" || !body) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_text.c_str());
      }
    }

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    std::optional<std::string> location;
    if (const char* next = nullptr;
        !curl_follows && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) {
      location = next;
    }
    // The handle must not keep pointers to this call's buffers once it is back in the pool.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    give_back(curl);

    if (sink.exceeded || code == CURLE_FILESIZE_EXCEEDED) {
      return std::unexpected(body_too_large_text(limits_.max_body_bytes));
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
      return std::unexpected(std::string(kHttpCancelledText));
    }
    if (code != CURLE_OK) {
      return std::unexpected(transport_error(code, error_detail));
    }
    if (status <= 0 || status > 0xFFFF) {
      return std::unexpected("HTTP request failed: no status in the response");
    }
    if (!location || !is_redirect_status(status)) {
      return HttpResponse{static_cast<std::uint16_t>(status), std::move(response_body)};
    }
    if (auto refused = refuse_redirect(redirects, method_text, status, url_text, *location)) {
      return std::unexpected(std::string(kRedirectRefusedText) + *refused);
    }
    if (hops >= limits_.max_redirects) {
      return std::unexpected(too_many_redirects_text(limits_.max_redirects));
    }
    url_text = std::move(*location);
  }
}

}  // namespace pendulite
