// SPDX-License-Identifier: Apache-2.0
// A static file server on the loopback interface for the tuning workbench's page: GET and
// HEAD of the files inside one folder, nothing outside it, over cpp-httplib.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "Status.h"

namespace sn::web {

// The file that the request path `path` (already percent-decoded) names inside `root`
// (a canonical folder), or false when it names none that may be served: a path that is not
// plain ("..", ".", empty segments, a backslash, a NUL byte, a double leading slash), a
// file that resolves outside root through a symlink, a directory, a missing file. "/" is
// root's index.html. On true, `file` is the file's canonical path.
bool resolveRequestPath(const std::filesystem::path& root, const std::string& path,
                        std::filesystem::path& file);

// The Content-Type of a served file, from its extension (application/octet-stream when
// the extension is not known).
std::string contentTypeFor(const std::filesystem::path& file);

// True when `dir` is a folder holding an index.html.
bool holdsPage(const std::filesystem::path& dir);

// Serves root on 127.0.0.1:port (port 0: one the system chooses) until SIGINT or SIGTERM,
// then returns ok. `listening` is called with the bound port before any request is taken;
// a failure it returns stops the server. Returns the failure to bind or to listen.
Status serveUntilSignal(const std::filesystem::path& root, int port,
                        const std::function<Status(int port)>& listening);

}  // namespace sn::web
