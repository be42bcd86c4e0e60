// corvane-refserver: the reference document server, test peer of the client and the demo server.
//
//   corvane-refserver --data DIR [--host 127.0.0.1] [--port 8080] [--tls-cert FILE --tls-key FILE]
//                     [--admin NAME] [--max-body BYTES] [--log-requests]

#include "connection_threads.h"
#include "context.h"
#include "http_util.h"
#include "paths.h"
#include "router.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/socket.h>

using namespace refserver;

namespace {

struct Options
{
    std::string dataDir;
    std::string host = "127.0.0.1";
    int port = 8080;
    std::string tlsCert;
    std::string tlsKey;
    std::string adminName = "admin";
    std::size_t maxBody = 256u * 1024 * 1024;
    bool logRequests = false;
};

const char *const usage
    = "usage: corvane-refserver --data DIR [--host HOST] [--port PORT] [--tls-cert FILE "
      "--tls-key FILE] [--admin NAME] [--max-body BYTES] [--log-requests]\n"
      "  --port 0 picks a free port. The first line on stdout is \"listening on URL\".\n"
      "  A new data folder gets an administrator (default \"admin\") whose password comes from\n"
      "  the environment variable CORVANE_ADMIN_PASSWORD, or is generated and printed once.\n";

[[noreturn]] void fail(const std::string &message)
{
    std::cerr << "corvane-refserver: " << message << "\n" << usage;
    std::exit(2);
}

std::optional<Options> parseOptions(int argc, char **argv)
{
    Options options;
    auto value = [&](int &i) -> std::string {
        if (i + 1 >= argc)
            fail(std::string("missing value for ") + argv[i]);
        return argv[++i];
    };
    auto number = [&](int &i) -> long long {
        const std::string text = value(i);
        try {
            std::size_t used = 0;
            const long long parsed = std::stoll(text, &used);
            if (used == text.size() && parsed >= 0)
                return parsed;
        } catch (const std::exception &) { }
        fail("not a number: " + text);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--data")
            options.dataDir = value(i);
        else if (arg == "--host")
            options.host = value(i);
        else if (arg == "--port")
            options.port = static_cast<int>(number(i));
        else if (arg == "--tls-cert")
            options.tlsCert = value(i);
        else if (arg == "--tls-key")
            options.tlsKey = value(i);
        else if (arg == "--admin")
            options.adminName = value(i);
        else if (arg == "--max-body")
            options.maxBody = static_cast<std::size_t>(number(i));
        else if (arg == "--log-requests")
            options.logRequests = true;
        else if (arg == "--help" || arg == "-h")
            return std::nullopt;
        else
            fail("unknown argument: " + arg);
    }
    if (options.dataDir.empty())
        fail("--data DIR is required");
    if (options.port > 65535)
        fail("port out of range");
    if (options.tlsCert.empty() != options.tlsKey.empty())
        fail("--tls-cert and --tls-key go together");
    if (!isValidName(options.adminName))
        fail("not a valid user name: " + options.adminName);
    return options;
}

// A data folder without accounts gets its administrator. Answers the generated password, or
// nothing when it came from the environment.
std::optional<std::string> createFirstAdmin(Context &ctx, const std::string &name)
{
    const char *fromEnvironment = std::getenv("CORVANE_ADMIN_PASSWORD");
    const bool generated = !fromEnvironment || !*fromEnvironment;
    const std::string password = generated ? randomPassword(20) : std::string(fromEnvironment);
    fs::create_directories(ctx.dirs.files / "Users" / name);
    ctx.store.putUser(User { name, role::admin, hashPassword(password) });
    return generated ? std::optional<std::string>(password) : std::nullopt;
}

std::unique_ptr<httplib::Server> makeServer(const Options &options)
{
    if (options.tlsCert.empty())
        return std::make_unique<httplib::Server>();
    auto server
        = std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
    if (!server->is_valid())
        fail("cannot load the TLS certificate or key");
    return server;
}

void configure(httplib::Server &server, Context &ctx, const Options &options)
{
    static const std::vector<Route> routes = allRoutes();
    auto handler = [&ctx](const httplib::Request &req, httplib::Response &res) {
        dispatch(ctx, routes, req, res);
    };
    // One catch-all per method; the router matches the raw path itself. "[\s\S]" also matches
    // a decoded line break, which "." would not. Uploads read their body as it arrives: httplib
    // asks these handlers first, before it reads a body into memory, and matches the decoded
    // path (a raw path that only decodes to an upload's finds no route in the router).
    const std::string everything = R"([\s\S]*)";
    server.Post(R"(/upload(/[\s\S]*)?)",
        [&ctx](const httplib::Request &req, httplib::Response &res,
            const httplib::ContentReader &reader) {
            dispatchUpload(ctx, routes, req, res, reader);
        });
    server.Get(everything, handler);
    server.Post(everything, handler);
    server.Delete(everything, handler);

    server.set_payload_max_length(options.maxBody);
    server.set_keep_alive_max_count(100000);
    // Headers and body go out in separate writes; without this, Nagle's algorithm and the
    // peer's delayed ACK hold every small answer on a kept-alive connection for ~40 ms.
    server.set_tcp_nodelay(true);
    server.new_task_queue = [] { return new ConnectionThreads(); };
    // Answers httplib makes itself (413, 400 for a malformed request, 405) get the error body too.
    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (!res.body.empty())
            return;
        const char *message = res.status == 413 ? "Begäran är för stor" : "Ogiltig begäran";
        res.set_content(dumpJson(json { { "error", message } }), jsonType);
    });
    if (options.logRequests) {
        server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
            // Method, raw path and status only: never the query, headers or body. One line at a
            // time, however many requests finish at once.
            static std::mutex outputLock;
            std::string line = req.method + ' ' + rawPath(req) + ' ' + std::to_string(res.status);
            for (char &c : line) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    c = '?'; // no control characters from the request reach the terminal
            }
            line += '\n';
            std::lock_guard guard(outputLock);
            std::cout << line << std::flush;
        });
    }
}

// httplib as Debian builds it listens with a backlog of 5: when more clients connect at once,
// the kernel drops the connections beyond it and their clients try again only after a second.
// Listening again on the bound socket (found among the open descriptors by its port) raises it.
void raiseListenBacklog(int port)
{
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception &) {
            continue;
        }
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_storage address {};
        socklen_t addressSize = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &addressSize) != 0)
            continue;
        const int boundPort = address.ss_family == AF_INET6
            ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port)
            : ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
        if (boundPort == port)
            ::listen(fd, SOMAXCONN);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::cout << usage;
        return 0;
    }
    std::signal(SIGPIPE, SIG_IGN);

    Context ctx(options->dataDir);
    std::optional<std::string> generatedPassword;
    bool adminCreated = false;
    try {
        ctx.dirs.create();
        ctx.store.load();
        ctx.versions.load();
        if (!ctx.store.hasUsers()) {
            generatedPassword = createFirstAdmin(ctx, options->adminName);
            adminCreated = true;
        }
    } catch (const std::exception &e) {
        std::cerr << "corvane-refserver: cannot use the data folder " << options->dataDir << ": "
                  << e.what() << std::endl;
        return 1;
    }

    std::unique_ptr<httplib::Server> server = makeServer(*options);
    configure(*server, ctx, *options);
    int port = options->port;
    if (port == 0)
        port = server->bind_to_any_port(options->host);
    else if (!server->bind_to_port(options->host, port))
        port = -1;
    if (port <= 0) {
        std::cerr << "corvane-refserver: cannot listen on " << options->host << ":" << options->port
                  << std::endl;
        return 1;
    }

    raiseListenBacklog(port);

    const std::string scheme = options->tlsCert.empty() ? "http" : "https";
    std::cout << "listening on " << scheme << "://" << options->host << ":" << port << std::endl;
    if (generatedPassword)
        std::cout << "created administrator \"" << options->adminName
                  << "\" with password: " << *generatedPassword << " (shown only this once)"
                  << std::endl;
    else if (adminCreated)
        std::cout << "created administrator \"" << options->adminName
                  << "\" with the password from CORVANE_ADMIN_PASSWORD" << std::endl;

    return server->listen_after_bind() ? 0 : 1;
}
