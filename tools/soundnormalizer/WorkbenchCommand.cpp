// SPDX-License-Identifier: Apache-2.0
// soundnormalizer workbench [--port N] [--root DIR]
#include "WorkbenchCommand.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "Cli.h"
#include "StaticServer.h"
#include "Status.h"

#ifndef SOUNDNORMALIZER_WEB_BUILD_DIR
#define SOUNDNORMALIZER_WEB_BUILD_DIR ""
#endif

namespace sn::cli {
namespace fs = std::filesystem;

namespace {

// Used both inside parentheses and after a colon, so it has to read as a fragment, without a
// capital or a full stop.
constexpr char kRebuild[] = "install emscripten (Debian: emscripten) and rebuild";

// The installed page: <prefix>/bin/soundnormalizer -> <prefix>/share/soundnormalizer/web.
fs::path installedPage() {
    // The link names the running binary itself, however it was started. For
    // /usr/local/bin/soundnormalizer, two parent steps give /usr/local and the result is
    // /usr/local/share/soundnormalizer/web. On failure the path is empty, which findPage skips.
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) return fs::path();
    return executable.parent_path().parent_path() / "share" / "soundnormalizer" / "web";
}

// The page's folder: --root, else the installed page, else the build tree's.
Status findPage(const WorkbenchCommand& command, fs::path& page) {
    // page must come in empty, because an empty page after the search means that no candidate held
    // one.
    std::error_code error;
    // A folder the user named is never replaced by another: if it does not hold the page, the
    // command fails. The flag is tested and not the text, so an empty --root still counts as
    // given.
    if (command.rootGiven) {
        if (!fs::is_directory(command.root, error)) {
            return Status::failure("--root " + quoted(command.root) + " is not a folder");
        }
        if (!sn::web::holdsPage(command.root)) {
            return Status::failure("no index.html in " + quoted(command.root) +
                                   ": the workbench page is not built there (" + kRebuild +
                                   ", or give --root the built page's folder)");
        }
        page = command.root;
    } else {
        const fs::path candidates[] = {installedPage(), fs::path(SOUNDNORMALIZER_WEB_BUILD_DIR)};
        for (const fs::path& candidate : candidates) {
            if (!candidate.empty() && sn::web::holdsPage(candidate)) {
                page = candidate;
                break;
            }
        }
        if (page.empty()) {
            return Status::failure(std::string("the workbench page is not built: ") + kRebuild);
        }
    }
    // canonical makes the path absolute and resolves symbolic links. It returns an empty path on
    // error, so the original is kept in found for the message.
    const fs::path found = page;
    page = fs::canonical(found, error);
    if (error) {
        return Status::failure("cannot open " + quoted(found.string()) + ": " + error.message());
    }
    return Status::ok();
}

int serve(const WorkbenchCommand& command) {
    // Port 0 stands for a free port and is reachable only by leaving --port out, since the
    // accepted range starts at 1.
    long port = 0;
    if (command.portGiven && !parseInt(command.port, 1, 65535, port)) {
        return fail(badValue("--port", command.port, "a port from 1 to 65535"));
    }
    fs::path page;
    Status status = findPage(command, page);
    if (!status.isOk()) return fail(status);
    // The address is printed from the callback because with port 0 the real number is known only
    // once the socket is bound. page is captured by reference, which holds because it lives until
    // serveUntilSignal returns.
    status = sn::web::serveUntilSignal(page, static_cast<int>(port), [&page](int bound) {
        return emit(stdout, "soundnormalizer workbench: serving http://127.0.0.1:" +
                                std::to_string(bound) + "/ (Ctrl-C stops)\n" +
                                "soundnormalizer workbench: page folder " + page.string() + "\n");
    });
    return status.isOk() ? kExitOk : fail(status);
}

}  // namespace

void registerWorkbench(CLI::App& app, WorkbenchCommand& command) {
    CLI::App* sub = app.add_subcommand(
        "workbench",
        "serve the tuning workbench's page on http://127.0.0.1 (only this machine) until "
        "Ctrl-C; the page is found in --root, else in the installed share/soundnormalizer/web, "
        "else in the build tree");
    command.app = sub;
    // A callback, not a plain binding, lets the value and its given flag be set together. It
    // refers to command, which must therefore outlive the parse.
    sub->add_option_function<std::string>(
           "--port",
           [&command](const std::string& value) {
               command.port = value;
               command.portGiven = true;
           },
           "the port, 1 to 65535 (default: a free one)")
        ->type_name("N");
    sub->add_option_function<std::string>(
           "--root",
           [&command](const std::string& value) {
               command.root = value;
               command.rootGiven = true;
           },
           "the folder of the page to serve (holds index.html)")
        ->type_name("DIR");
}

// main calls this outside its own try block, so an exception that escaped here would terminate the
// program. Both handlers turn it into an ordinary error message and exit code.
int runWorkbench(WorkbenchCommand& command) {
    try {
        return serve(command);
    } catch (const std::exception& e) {
        return fail(Status::failure(std::string("workbench: ") + e.what()));
    } catch (...) {
        return fail(Status::failure("workbench: unexpected failure"));
    }
}

}  // namespace sn::cli
