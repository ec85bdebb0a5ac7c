#pragma once
// The host's HTTP, over libsoup: the service's calls, the update's manifest and its download.
#include <filesystem>
#include <string>

#include "lib/session/token_refresh.h"
#include "lib/update/update_install.h"

namespace kivora::gtk {


// GET of a small document (at most 1 MiB) over HTTPS (or loopback HTTP). Throws std::runtime_error.
std::string http_get(const std::string& url);

// A call of the service's API (HTTPS, or loopback HTTP) with the session's access token (none when
// empty) and a JSON body (none when empty); the answer of at most 1 MiB with its status, whatever
// the status. Only a GET follows redirects. Throws std::runtime_error when no whole answer comes
// within 30 s.
session::HttpReply http_service_call(const char* method, const std::string& url, const std::string& bearer,
                                     const std::string& json_body = "");

// POST of a JSON body to the service (HTTPS, or loopback HTTP); the answer of at most 1 MiB with
// its status, whatever the status. Throws std::runtime_error when no answer comes.
session::HttpReply http_post_json(const std::string& url, const std::string& json_body);

// Streams `url` into a new owner-only file `to`, reporting each piece. Throws std::runtime_error;
// a short or overlong body against the announced size fails.
void http_download(const std::string& url, const std::filesystem::path& to, update::Progress& progress);


}  // namespace kivora::gtk
