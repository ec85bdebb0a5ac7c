// Text helpers of the stand-in: lower case, a mail address's domain, body fingerprints and
// previews.
#pragma once

#include <cstddef>
#include <string>

namespace devsvc {

// Fingerprint of a body: equal for mails that differ only in digits, case and white space.
std::string body_fingerprint(const std::string& body);
// A short preview: white space collapsed, cut at a character boundary.
std::string preview_of(const std::string& body, size_t max_bytes = 240);
std::string lower(std::string s);
std::string domain_of(const std::string& addr);
// The host is the domain itself or one of its subdomains.
bool in_domain(const std::string& host, const std::string& dom);

}  // namespace devsvc
