// SPDX-License-Identifier: Apache-2.0
#include "StaticServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

namespace sn::web {
namespace fs = std::filesystem;

namespace {

constexpr char kHost[] = "127.0.0.1";
constexpr char kAllowed[] = "GET, HEAD";

// True when `file` is `root` or lies below it (both canonical).
bool inside(const fs::path& root, const fs::path& file) {
    return std::mismatch(root.begin(), root.end(), file.begin(), file.end()).first == root.end();
}

bool readFile(const fs::path& file, std::string& body) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void notFound(httplib::Response& res) {
    res.status = 404;
    res.set_content("not found\n", "text/plain; charset=utf-8");
}

void methodNotAllowed(const httplib::Request&, httplib::Response& res) {
    res.status = 405;
    res.set_header("Allow", kAllowed);
    res.set_content("method not allowed\n", "text/plain; charset=utf-8");
}

// GET and HEAD of a file under root (HEAD: the same headers, the body left out by httplib).
void serveFile(const fs::path& root, const httplib::Request& req, httplib::Response& res) {
    fs::path file;
    std::string body;
    if (!resolveRequestPath(root, req.path, file) || !readFile(file, body)) {
        notFound(res);
        return;
    }
    res.status = 200;
    res.set_content(std::move(body), contentTypeFor(file));
}

// A request whose body httplib reads before it routes it: answered by the handlers below
// once the body is read, so that the body does not stay in the connection as a next request.
bool hasBodyReadByServer(const httplib::Request& req) {
    const bool readsBody = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                           req.method == "DELETE";
    return readsBody && (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"));
}

// --- stopping on SIGINT and SIGTERM ----------------------------------------------------
// The handler only writes a byte to a pipe; a watcher thread reads it and stops the server.
std::atomic<int> gWakeFd{-1};
constexpr char kSignalled = 's';
constexpr char kFinished = 'q';

extern "C" void wakeOnSignal(int) {
    const int saved = errno;
    const int fd = gWakeFd.load();
    if (fd >= 0) {
        if (write(fd, &kSignalled, 1) < 0) {
            // The pipe is full: a stop is already on its way.
        }
    }
    errno = saved;
}

class SignalPipe {
public:
    SignalPipe() {
        if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
    }
    ~SignalPipe() {
        for (int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    bool valid() const { return fds_[0] >= 0; }
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
};

// Routes SIGINT and SIGTERM to the pipe while it lives, and ignores SIGPIPE (a browser that
// goes away mid-response is an error of that write only); then puts the old handlers back.
class SignalRoute {
public:
    explicit SignalRoute(int writeEnd) {
        gWakeFd.store(writeEnd);
        struct sigaction action {};
        action.sa_handler = wakeOnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &oldPipe_);
    }
    ~SignalRoute() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        sigaction(SIGPIPE, &oldPipe_, nullptr);
        gWakeFd.store(-1);
    }
    SignalRoute(const SignalRoute&) = delete;
    SignalRoute& operator=(const SignalRoute&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    struct sigaction oldPipe_ {};
};

// Blocks SIGINT and SIGTERM in the calling thread, and so in the threads it starts (the
// server's pool): their accept() and reads are never interrupted, and the signals go to the
// watcher thread, which keeps them unblocked.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t old_{};
};

// Waits for a signal's byte (then stops the server) or for the finished byte.
void watch(int readEnd, httplib::Server& server, const std::atomic<bool>& finished,
           std::atomic<bool>& signalled) {
    for (;;) {
        pollfd p{readEnd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        char bytes[16];
        const ssize_t n = read(readEnd, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        if (std::find(bytes, bytes + n, kSignalled) != bytes + n) break;
        if (std::find(bytes, bytes + n, kFinished) != bytes + n) return;
    }
    signalled.store(true);
    // stop() takes effect only once the server runs: a signal that comes between the bind
    // and the start of listening waits for it.
    while (!finished.load()) {
        if (server.is_running()) {
            server.stop();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Status bindFailure(int port, int error) {
    const std::string where = std::string(kHost) + ":" + (port == 0 ? "*" : std::to_string(port));
    if (error == EADDRINUSE) {
        return Status::failure("cannot listen on " + where +
                               ": the port is in use (choose another with --port, or leave "
                               "--port out for a free one)");
    }
    return Status::failure("cannot listen on " + where +
                           (error != 0 ? std::string(": ") + std::strerror(error) : ""));
}

}  // namespace

bool resolveRequestPath(const fs::path& root, const std::string& path, fs::path& file) {
    if (path.empty() || path.front() != '/') return false;
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) {
        return false;
    }
    const std::string relative = path == "/" ? std::string("index.html") : path.substr(1);
    // Plain names only: no empty, "." or ".." segment (this also refuses "//" anywhere).
    for (size_t start = 0;;) {
        const size_t end = relative.find('/', start);
        const std::string_view segment(relative.data() + start,
                                       (end == std::string::npos ? relative.size() : end) - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Symlinks are followed, but the file they lead to must still lie under root.
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(root / relative, error);
    if (error || !inside(root, resolved)) return false;
    if (!fs::is_regular_file(resolved, error)) return false;
    file = resolved;
    return true;
}

std::string contentTypeFor(const fs::path& file) {
    struct Type {
        const char* extension;
        const char* contentType;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".wasm", "application/wasm"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".wav", "audio/wav"},
        {".flac", "audio/flac"},
        {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
    };
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Type& type : kTypes) {
        if (extension == type.extension) return type.contentType;
    }
    return "application/octet-stream";
}

bool holdsPage(const fs::path& dir) {
    std::error_code error;
    return fs::is_regular_file(dir / "index.html", error);
}

Status serveUntilSignal(const fs::path& root, int port,
                        const std::function<Status(int port)>& listening) {
    httplib::Server server;
    // SO_REUSEADDR only: a second server on a port that one already listens on fails to
    // bind (httplib's default would also set SO_REUSEPORT, letting both listen).
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // An idle browser connection holds a stop back for at most this long.
    server.set_keep_alive_timeout(2);
    server.set_read_timeout(5);
    server.set_write_timeout(5);
    server.set_payload_max_length(64 * 1024);
    server.set_default_headers(
        {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-cache"}});
    server.set_pre_routing_handler([&root](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" || req.method == "HEAD") {
            serveFile(root, req, res);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (hasBodyReadByServer(req)) return httplib::Server::HandlerResponse::Unhandled;
        methodNotAllowed(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Post(".*", methodNotAllowed);
    server.Put(".*", methodNotAllowed);
    server.Patch(".*", methodNotAllowed);
    server.Delete(".*", methodNotAllowed);

    SignalPipe pipe;
    if (!pipe.valid()) {
        return Status::failure(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    // From here on a signal is a request to stop, even one that comes before listening.
    const SignalRoute route(pipe.writeEnd());
    errno = 0;
    int bound = port;
    if (port == 0) {
        bound = server.bind_to_any_port(kHost);
        if (bound < 0) return bindFailure(port, errno);
    } else if (!server.bind_to_port(kHost, port)) {
        return bindFailure(port, errno);
    }

    const Status announced = listening(bound);
    if (!announced.isOk()) return announced;

    std::atomic<bool> finished{false};
    std::atomic<bool> signalled{false};
    std::thread watcher(watch, pipe.readEnd(), std::ref(server), std::cref(finished),
                        std::ref(signalled));
    bool listened = false;
    std::exception_ptr thrown;  // held until the watcher is joined
    {
        const SignalBlock block;
        try {
            listened = server.listen_after_bind();
        } catch (...) {
            thrown = std::current_exception();
        }
    }
    finished.store(true);
    if (write(pipe.writeEnd(), &kFinished, 1) < 0) {
        // Full pipe: the watcher has a signal's byte to read and then sees `finished`.
    }
    watcher.join();
    if (thrown) std::rethrow_exception(thrown);
    if (signalled.load() || listened) return Status::ok();
    return Status::failure(std::string("the server stopped listening on ") + kHost + ":" +
                           std::to_string(bound));
}

}  // namespace sn::web
