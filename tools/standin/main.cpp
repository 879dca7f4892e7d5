// pendulite-standin: the stand-in service on the command line, so that a developer can sign a real
// agent in against it (set the agent's server URL to the address it prints).
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "standin/standin.hpp"

namespace {

// Written only by the signal handler and polled by main's loop; volatile std::sig_atomic_t is the
// type a handler may safely write, so the loop sees the change.
volatile std::sig_atomic_t g_stop = 0;

// Only sets the flag, which is about all a signal handler may do; main notices it after at most
// one 100 ms sleep and shuts down from there.
void on_signal(int) { g_stop = 1; }

// Printed to stdout with exit code 0 on --help, and to stderr after any argument error, where main
// exits with 2.
constexpr std::string_view kUsage = R"(usage: pendulite-standin [options]
  --port N                    listen on 127.0.0.1:N (default: any free port)
  --client-id ID              accept this client identifier (repeatable; default Hn3wZc8YfJ5uGe1A)
  --redirect-uri URI          accept this redirect URI, any port on 127.0.0.1 or [::1] (repeatable;
                              default http://127.0.0.1/callback)
  --resource-document MODE    normal | missing (404) | empty-resource
  --authorization-server URL  list this server in the protected-resource document (repeatable)
  --metadata MODE             normal | 503 | 404 | other-scheme-token | no-host-token | not-json
  --deny ERROR                the authorization endpoint redirects with this error (e.g. access_denied)
  --token-failure MODE        none | invalid_grant (400) | 401 | 500 | html-502
  --no-refresh-token          token answers carry no refresh_token
  --no-expires-in             token answers carry no expires_in
  --expires-in SECONDS        lifetime announced for access tokens (default 3600)
  --activity-chaos RATE       fail this share (0 to 1) of span uploads in random ways
  --seed N                    seed of those failures (default 1)
  --settings JSON             the body of GET /api/settings
  --print-batches             print every span batch the service accepts
  --cors-origin ORIGIN        let web pages of this origin call the service API (repeatable; default
                              pendulite://localhost, the agent's window; "none" allows no origin;
                              "http://127.0.0.1:*" allows every port of that host)
  --timer-running             start with a timer running on the first project
  --keep-alive SECONDS        keep an idle connection this long for the client's next request, as
                              production servers do (default 0: one request per connection)
  Open the printed address in a browser to see what the stand-in received.
)";

// Kept outside Options; once the server has started, main installs a callback that prints each
// accepted batch when this is set.
bool g_print_batches = false;

// Walks argv once and fills options and port. An unknown option, an unknown mode or a missing
// value throws std::invalid_argument, and std::stoi, stoul, stoull and stod throw on text that is
// not a number; main turns any of these into the usage text and exit code 2.
void parse_args(int argc, char** argv, pendulite::standin::Options& options, int& port) {
  using namespace pendulite::standin;
  // The first use of each repeatable list option clears the list Options started with, so
  // "--client-id a --client-id b" leaves exactly {a, b} and not the defaults plus a and b.
  // --authorization-server has no such flag and only appends.
  bool client_ids_given = false;
  bool redirect_uris_given = false;
  bool cors_origins_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Consumes the following argument and advances i past it, so the value is not read again as an
    // option; "--port" as the last argument throws "--port needs a value".
    const auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        throw std::invalid_argument(std::string(arg) + " needs a value");
      }
      return argv[++i];
    };
    if (arg == "--port") {
      // stoi accepts negative numbers and values too large for a port, which the check after the
      // loop refuses; trailing text is ignored, so "80x" gives 80.
      port = std::stoi(next());
    } else if (arg == "--client-id") {
      if (!client_ids_given) {
        options.client_ids.clear();
        client_ids_given = true;
      }
      options.client_ids.push_back(next());
    } else if (arg == "--redirect-uri") {
      if (!redirect_uris_given) {
        options.redirect_uris.clear();
        redirect_uris_given = true;
      }
      options.redirect_uris.push_back(next());
    } else if (arg == "--resource-document") {
      const std::string mode = next();
      if (mode == "normal") {
        options.resource_document = ResourceDocument::Normal;
      } else if (mode == "missing") {
        options.resource_document = ResourceDocument::Missing;
      } else if (mode == "empty-resource") {
        options.resource_document = ResourceDocument::EmptyResource;
      } else {
        throw std::invalid_argument("unknown --resource-document " + mode);
      }
    } else if (arg == "--authorization-server") {
      options.authorization_servers.push_back(next());
    } else if (arg == "--metadata") {
      const std::string mode = next();
      if (mode == "normal") {
        options.metadata = Metadata::Normal;
      } else if (mode == "503") {
        options.metadata = Metadata::Unavailable;
      } else if (mode == "404") {
        options.metadata = Metadata::Missing;
      } else if (mode == "other-scheme-token") {
        options.metadata = Metadata::OtherSchemeToken;
      } else if (mode == "no-host-token") {
        options.metadata = Metadata::NoHostToken;
      } else if (mode == "not-json") {
        options.metadata = Metadata::NotJson;
      } else {
        throw std::invalid_argument("unknown --metadata " + mode);
      }
    } else if (arg == "--deny") {
      options.deny_error = next();
    } else if (arg == "--token-failure") {
      const std::string mode = next();
      if (mode == "none") {
        options.token_failure = TokenFailure::None;
      } else if (mode == "invalid_grant") {
        options.token_failure = TokenFailure::InvalidGrant;
      } else if (mode == "401") {
        options.token_failure = TokenFailure::Unauthorized;
      } else if (mode == "500") {
        options.token_failure = TokenFailure::ServerError;
      } else if (mode == "html-502") {
        options.token_failure = TokenFailure::HtmlBadGateway;
      } else {
        throw std::invalid_argument("unknown --token-failure " + mode);
      }
    } else if (arg == "--no-refresh-token") {
      options.issue_refresh_token = false;
    } else if (arg == "--no-expires-in") {
      options.send_expires_in = false;
    } else if (arg == "--expires-in") {
      options.expires_in_s = std::stoull(next());
    } else if (arg == "--activity-chaos") {
      // The rate is compared with a draw in [0, 1), so 0 or less turns chaos off and anything
      // above 1 fails every upload.
      options.activity_chaos.failure_rate = std::stod(next());
    } else if (arg == "--seed") {
      options.activity_chaos.seed = std::stoull(next());
    } else if (arg == "--settings") {
      options.settings_body = next();
    } else if (arg == "--print-batches") {
      g_print_batches = true;
    } else if (arg == "--cors-origin") {
      if (!cors_origins_given) {
        options.cors_origins.clear();
        cors_origins_given = true;
      }
      std::string origin = next();
      // "none" clears the defaults through the flag above and then adds nothing, leaving no
      // allowed origin; a later "--cors-origin X" still adds X.
      if (origin != "none") {
        options.cors_origins.push_back(std::move(origin));
      }
    } else if (arg == "--keep-alive") {
      // The same seconds set the server's idle timeout and, at the end of main, choose the quick
      // exit instead of stop().
      options.keep_alive = std::chrono::seconds(std::stoul(next()));
    } else if (arg == "--timer-running") {
      options.timer_running = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      // Exits from inside parsing, before any server exists; anything after --help is never read.
      std::exit(0);
    } else {
      throw std::invalid_argument("unknown option " + std::string(arg));
    }
  }
  // Checked once after the loop, so only the last --port given is judged; 0 asks the server for
  // any free port.
  if (port < 0 || port > 65535) {
    throw std::invalid_argument("--port must be between 0 and 65535");
  }
}

}  // namespace

int main(int argc, char** argv) {
  pendulite::standin::Options options;
  int port = 0;
  try {
    parse_args(argc, argv, options, port);
  } catch (const std::exception& error) {
    std::cerr << "pendulite-standin: " << error.what() << "\n" << kUsage;
    // Exit code 2 for bad arguments, 1 for a failed start, so a script can tell the two apart.
    return 2;
  }

  pendulite::standin::Server server(options);
  // The cast cannot lose bits because parse_args already kept port within 0..65535.
  if (auto started = server.start(static_cast<std::uint16_t>(port)); !started) {
    std::cerr << "pendulite-standin: " << started.error() << "\n";
    return 1;
  }
  if (g_print_batches) {
    // The server calls this on its own thread while holding its lock, so the callback must not
    // call back into the server; the lines are built first and written in one go so the lines of
    // one batch stay together.
    server.on_activity([](const std::vector<pendulite::standin::ActivitySpan>& batch) {
      std::string lines = "pendulite-standin: batch of " + std::to_string(batch.size()) + " spans\n";
      for (const auto& span : batch) {
        lines +=
            "  " + span.start + " .. " + span.end + (span.idle ? " idle " : " ") + span.app + " | " + span.title + "\n";
      }
      std::cout << lines << std::flush;
    });
  }
  // Installed only after the server has started, so a signal that arrives earlier still has its
  // default effect.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // Tests and scripts read this line to learn the port.
  std::cout << "pendulite-standin: listening on " << server.url() << '\n' << std::flush;

  // Number of log entries already printed; each pass prints only entries past this index from the
  // fresh copy returned by requests().
  std::size_t reported = 0;
  // Polls rather than blocks, because the handler does nothing but set g_stop.
  while (g_stop == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto requests = server.requests();
    for (; reported < requests.size(); ++reported) {
      // Method, path and status only: queries and bodies carry codes and tokens.
      std::cerr << "pendulite-standin: " << requests[reported].method << " " << requests[reported].path << " "
                << requests[reported].status << "\n";
    }
  }
  // With keep-alive on, stop() could sit waiting on idle client connections, so the process ends
  // at once instead.
  if (options.keep_alive.count() > 0) {
    // stop() would wait for each idle kept-alive connection until its client closes it or its time is
    // up; nothing is left to save, and the process's end closes them.
    std::cout << std::flush;
    std::cerr << std::flush;
    // std::_Exit runs no destructors and flushes no streams, so Server::stop and ~Server never
    // run, and both streams were flushed by hand just above.
    std::_Exit(0);
  }
  // Without keep-alive each connection serves a single request, so stop() returns promptly; the
  // destructor then calls stop() again, which finds no thread left to join.
  server.stop();
  return 0;
}
