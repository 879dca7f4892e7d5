#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "http/winhttp_http_client.hpp"
#include "url/url.hpp"
#include "windows/win32_text.hpp"

namespace pendulite {
namespace {

using Clock = std::chrono::steady_clock;

// The completion state of one asynchronous request handle. WinHTTP calls back on its own threads, and
// may do so after the request's caller has given up (cancelled or timed out), so the state - the
// buffers WinHTTP reads from and writes into included - is shared with the callback, which drops its
// share when the handle's last notification (HANDLE_CLOSING) arrives.
struct Pending {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool completed = false;    // the operation started last has finished
  DWORD error = 0;           // and failed with this
  DWORD secure_failure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a failed TLS check
  DWORD bytes = 0;           // available to read, or read
  std::string request_body;  // what WinHttpSendRequest sends
  std::vector<char> buffer;  // what WinHttpReadData fills
};
using SharedPending = std::shared_ptr<Pending>;

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (context == 0) return;  // the session and connection handles carry none
  // WinHTTP hands the context back as the integer it was given.
  auto* share = reinterpret_cast<SharedPending*>(context);  // NOLINT(performance-no-int-to-ptr)
  {
    Pending& pending = **share;
    std::lock_guard<std::mutex> held(pending.mutex);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        pending.completed = true;
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        pending.bytes = *static_cast<const DWORD*>(info);
        pending.completed = true;
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        pending.bytes = length;
        pending.completed = true;
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        pending.secure_failure = *static_cast<const DWORD*>(info);
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        pending.error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
        pending.completed = true;
        break;
      default:
        break;
    }
    pending.changed.notify_all();
  }
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) delete share;
}

// A request handle with its shared state; closing it is the one way to abort what it is doing.
class Request {
public:
  Request(HINTERNET handle, SharedPending pending) : handle_(handle), pending_(std::move(pending)) {}
  ~Request() { WinHttpCloseHandle(handle_); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  [[nodiscard]] HINTERNET handle() const { return handle_; }
  [[nodiscard]] Pending& pending() const { return *pending_; }

  // Marks the next operation as outstanding; call before starting it, since WinHTTP may complete it
  // on this thread before the starting call returns.
  void expect() {
    std::lock_guard<std::mutex> held(pending_->mutex);
    pending_->completed = false;
    pending_->error = 0;
  }

  enum class Outcome { Done, Failed, Cancelled, TimedOut };
  // Waits for the outstanding operation; on a cancel or the deadline it stays outstanding, and the
  // destructor's close aborts it.
  Outcome wait(std::stop_token cancel, Clock::time_point deadline) {
    std::unique_lock<std::mutex> held(pending_->mutex);
    if (pending_->changed.wait_until(held, cancel, deadline, [this] { return pending_->completed; })) {
      return pending_->error == 0 ? Outcome::Done : Outcome::Failed;
    }
    return cancel.stop_requested() ? Outcome::Cancelled : Outcome::TimedOut;
  }

private:
  HINTERNET handle_;
  SharedPending pending_;
};

class Connection {
public:
  explicit Connection(HINTERNET handle) : handle_(handle) {}
  ~Connection() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  [[nodiscard]] HINTERNET get() const { return handle_; }

private:
  HINTERNET handle_;
};

std::string failure(std::string_view detail) { return "HTTP request failed: " + std::string(detail); }

std::string certificate_problem(DWORD flags) {
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) != 0) return "unable to get local issuer certificate";
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) != 0) return "certificate name does not match the host";
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) != 0)
    return "certificate has expired or is not yet valid";
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) != 0) return "certificate revoked";
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) != 0) return "certificate revocation check failed";
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) != 0) return "invalid certificate";
  return "certificate verification failed";
}

struct Target {
  std::string host;  // as WinHttpConnect takes it: IPv6 without brackets
  INTERNET_PORT port = 0;
  bool secure = false;
  std::string path_and_query;
};

std::optional<Target> target_of(const std::string& url_text) {
  const auto url = parse_special_url(url_text);
  if (!url || !url->host || url->host->empty()) return std::nullopt;
  Target target;
  target.secure = url->scheme == "https";
  target.host = *url->host;
  if (target.host.starts_with('[')) target.host = target.host.substr(1, target.host.size() - 2);
  target.port = url->port.value_or(target.secure ? 443 : 80);
  for (const std::string& segment : url->path) target.path_and_query += "/" + segment;
  if (target.path_and_query.empty()) target.path_and_query = "/";
  if (url->query) target.path_and_query += "?" + *url->query;
  return target;
}

// The text of a WinHTTP failure, worded like the Linux client's where the cause is the same.
std::string transport_error(DWORD error, DWORD secure_failure, const Target& target,
                            std::chrono::milliseconds timeout) {
  const std::string host = target.host + " port " + std::to_string(target.port);
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return failure("Failed to connect to " + host + ": Couldn't connect to server");
    case ERROR_WINHTTP_TIMEOUT:
      return failure("Operation timed out after " + std::to_string(timeout.count()) + " milliseconds");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return failure("Could not resolve host: " + target.host);
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return failure("Connection to " + host + " was closed or reset");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return failure("the server's answer is not HTTP");
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return failure("SSL certificate problem: " + certificate_problem(secure_failure));
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      // Where the system names the certificate's fault (the SECURE_FAILURE notification), say it.
      if (secure_failure != 0) return failure("SSL certificate problem: " + certificate_problem(secure_failure));
      return failure("SSL connect error: the TLS handshake with " + host + " failed");
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return std::string(kHttpCancelledText);
    default:
      return failure("WinHTTP error " + std::to_string(error));
  }
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (header.first.size() == name.size() &&
        std::equal(name.begin(), name.end(), header.first.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
        })) {
      return true;
    }
  }
  return false;
}

void remove_header(HttpHeaders& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& header) { return has_header(HttpHeaders{header}, name); });
}

std::optional<std::string> query_location(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return utf16_to_utf8(text);
}

std::optional<std::uint64_t> query_content_length(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size / sizeof(wchar_t); ++i) {
    if (text[i] < L'0' || text[i] > L'9' || value > UINT64_MAX / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
  }
  return value;
}

}  // namespace

struct WinHttpClient::Hop {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> location;  // only on a redirect status, whose body is not read
};

WinHttpClient::WinHttpClient(WinHttpLimits limits, std::stop_token cancel)
    : limits_(limits), cancel_(std::move(cancel)) {
  // No user agent, as the Linux client sends none; the system's proxy settings, automatic proxy
  // discovery included where the system has it (Windows 8.1 and later).
  HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (session == nullptr) {
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                          WINHTTP_FLAG_ASYNC);
  }
  if (session == nullptr) {
    open_error_ = failure("WinHTTP could not start (error " + std::to_string(GetLastError()) + ")");
    return;
  }
  constexpr DWORD kNotifications =
      WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
  if (WinHttpSetStatusCallback(session, &on_status, kNotifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    open_error_ = failure("WinHTTP could not start (error " + std::to_string(GetLastError()) + ")");
    WinHttpCloseHandle(session);
    return;
  }
  session_ = session;
}

WinHttpClient::~WinHttpClient() {
  if (session_ != nullptr) WinHttpCloseHandle(static_cast<HINTERNET>(session_));
}

std::expected<WinHttpClient::Hop, std::string> WinHttpClient::send_once(const std::string& method,
                                                                        const std::string& url,
                                                                        const HttpHeaders& headers,
                                                                        const std::optional<std::string>& body,
                                                                        Clock::time_point deadline) {
  const auto target = target_of(url);
  if (!target) return std::unexpected(failure("invalid URL"));
  const Connection connection(
      WinHttpConnect(static_cast<HINTERNET>(session_), utf8_to_utf16(target->host).c_str(), target->port, 0));
  if (connection.get() == nullptr) return std::unexpected(transport_error(GetLastError(), 0, *target, limits_.timeout));

  // The path is already percent-encoded as browsers encode it; WinHTTP must send it as it is.
  const DWORD flags =
      WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (target->secure ? WINHTTP_FLAG_SECURE : 0);
  HINTERNET handle =
      WinHttpOpenRequest(connection.get(), utf8_to_utf16(method).c_str(), utf8_to_utf16(target->path_and_query).c_str(),
                         nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (handle == nullptr) return std::unexpected(transport_error(GetLastError(), 0, *target, limits_.timeout));
  auto pending = std::make_shared<Pending>();
  auto* share = new SharedPending(pending);
  auto context = reinterpret_cast<DWORD_PTR>(share);
  if (!WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    const DWORD error = GetLastError();
    delete share;
    WinHttpCloseHandle(handle);
    return std::unexpected(transport_error(error, 0, *target, limits_.timeout));
  }
  // From here the callback owns `share` and frees it when the handle closes.
  Request request(handle, pending);

  // Redirects are judged by the caller's rule, hop by hop; no cookies or automatic sign-in either,
  // as the Linux client has none.
  DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled) ||
      !WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy)) {
    return std::unexpected(transport_error(GetLastError(), 0, *target, limits_.timeout));
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  const int step_timeout = static_cast<int>(std::clamp<long long>(left, 1, INT32_MAX));
  WinHttpSetTimeouts(handle, step_timeout, step_timeout, step_timeout, step_timeout);

  std::wstring header_block;
  for (const auto& [name, value] : headers) header_block += utf8_to_utf16(name + ": " + value + "\r\n");
  if (!header_block.empty() &&
      !WinHttpAddRequestHeaders(handle, header_block.c_str(), static_cast<DWORD>(-1L), WINHTTP_ADDREQ_FLAG_ADD)) {
    return std::unexpected(failure("invalid header"));
  }

  const auto finish = [&](Request::Outcome outcome) -> std::optional<std::string> {
    switch (outcome) {
      case Request::Outcome::Done:
        return std::nullopt;
      case Request::Outcome::Cancelled:
        return std::string(kHttpCancelledText);
      case Request::Outcome::TimedOut:
        return transport_error(ERROR_WINHTTP_TIMEOUT, 0, *target, limits_.timeout);
      case Request::Outcome::Failed:
        break;
    }
    std::lock_guard<std::mutex> held(request.pending().mutex);
    return transport_error(request.pending().error, request.pending().secure_failure, *target, limits_.timeout);
  };
  // Starts one asynchronous operation and waits for it; the error text when it did not succeed.
  const auto run = [&](auto&& start) -> std::optional<std::string> {
    request.expect();
    if (!start()) return transport_error(GetLastError(), 0, *target, limits_.timeout);
    return finish(request.wait(cancel_, deadline));
  };

  if (body) pending->request_body = *body;
  const auto body_size = static_cast<DWORD>(pending->request_body.size());
  if (auto failed = run([&] {
        return WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                  body ? pending->request_body.data() : WINHTTP_NO_REQUEST_DATA, body_size, body_size,
                                  context) == TRUE;
      })) {
    return std::unexpected(*failed);
  }
  if (auto failed = run([&] { return WinHttpReceiveResponse(handle, nullptr) == TRUE; })) {
    return std::unexpected(*failed);
  }

  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &status_size, WINHTTP_NO_HEADER_INDEX) ||
      status == 0 || status > 0xFFFF) {
    return std::unexpected(failure("no status in the response"));
  }
  Hop hop;
  hop.status = static_cast<std::uint16_t>(status);
  if (is_redirect_status(static_cast<long>(status))) {
    hop.location = query_location(handle);
    if (hop.location) return hop;
  }
  // A HEAD answer's length is that of a body it does not carry.
  if (const auto length = query_content_length(handle);
      method != "HEAD" && length && *length > limits_.max_body_bytes) {
    return std::unexpected(body_too_large_text(limits_.max_body_bytes));
  }
  for (;;) {
    if (auto failed = run([&] { return WinHttpQueryDataAvailable(handle, nullptr) == TRUE; })) {
      return std::unexpected(*failed);
    }
    DWORD available = 0;
    {
      std::lock_guard<std::mutex> held(pending->mutex);
      available = pending->bytes;
      if (available > 0) pending->buffer.resize(available);
    }
    if (available == 0) return hop;
    if (hop.body.size() + available > limits_.max_body_bytes) {
      return std::unexpected(body_too_large_text(limits_.max_body_bytes));
    }
    if (auto failed =
            run([&] { return WinHttpReadData(handle, pending->buffer.data(), available, nullptr) == TRUE; })) {
      return std::unexpected(*failed);
    }
    std::lock_guard<std::mutex> held(pending->mutex);
    hop.body.append(pending->buffer.data(), std::min<std::size_t>(pending->bytes, pending->buffer.size()));
  }
}

std::expected<HttpResponse, std::string> WinHttpClient::exchange(std::string_view method, std::string_view url,
                                                                 const HttpHeaders& headers,
                                                                 const std::optional<std::string>& body,
                                                                 Redirects redirects) {
  if (cancel_.stop_requested()) return std::unexpected(std::string(kHttpCancelledText));
  if (!is_http_token(method)) return std::unexpected(failure("invalid method"));
  std::string url_text(url);
  if (!is_safe_header_value(url_text)) return std::unexpected(failure("invalid URL"));
  for (const auto& [name, value] : headers) {
    if (!is_http_token(name) || !is_safe_header_value(value)) return std::unexpected(failure("invalid header"));
  }
  if (session_ == nullptr) return std::unexpected(open_error_);
  const auto first = parse_special_url(url_text);
  if (!first || (first->scheme != "http" && first->scheme != "https")) {
    return std::unexpected(failure("only http and https URLs can be requested"));
  }
  if (redirects == Redirects::HttpsOnly && first->scheme != "https") {
    return std::unexpected(failure("this request may only be made over https"));
  }

  std::string method_text(method);
  HttpHeaders current_headers = headers;
  std::optional<std::string> current_body = body;
  const auto deadline = Clock::now() + limits_.timeout;
  for (long hops = 0;; ++hops) {
    if (cancel_.stop_requested()) return std::unexpected(std::string(kHttpCancelledText));
    auto hop = send_once(method_text, url_text, current_headers, current_body, deadline);
    if (!hop) return std::unexpected(std::move(hop.error()));
    if (!hop->location) return HttpResponse{hop->status, std::move(hop->body)};

    const auto next = resolve_location(url_text, *hop->location);
    const std::string shown = next.value_or(*hop->location);
    if (auto refused = refuse_redirect(redirects, method_text, hop->status, url_text, shown)) {
      return std::unexpected(std::string(kRedirectRefusedText) + *refused);
    }
    if (!next) {
      return std::unexpected(std::string(kRedirectRefusedText) + std::to_string(hop->status) + " to " + shown +
                             " is not a URL this client can follow");
    }
    if (hops >= limits_.max_redirects) return std::unexpected(too_many_redirects_text(limits_.max_redirects));
    if (redirects == Redirects::Any) {
      auto changed = method_after_redirect(method_text, hop->status);
      if (!changed.keeps_body) {
        current_body.reset();
        for (const char* name : {"content-type", "content-encoding", "content-language", "content-location"}) {
          remove_header(current_headers, name);
        }
      }
      method_text = std::move(changed.method);
      // Credentials meant for one origin are not handed to another.
      if (!same_origin(url_text, *next)) {
        remove_header(current_headers, "authorization");
        remove_header(current_headers, "cookie");
      }
    }
    url_text = *next;
  }
}

}  // namespace pendulite
