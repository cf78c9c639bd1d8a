// Origins of request targets, and the ASCII case rule that host names, schemes and header names share.
#pragma once

#include <string>
#include <string_view>

#include "modules/url/url.h"

namespace homeserver {

// The text with A to Z in lower case; every other byte as it is.
std::string Lower(std::string_view text);

// "443" for https, "80" otherwise.
std::string DefaultPort(const url::Url& u);

// "host:port" with the default port filled in, an IPv6 address in brackets.
std::string HostPort(const url::Url& u);

// "https://host:443": what a redirect's target is named by in an error, never its path or query.
std::string Origin(const url::Url& u);

}  // namespace homeserver
