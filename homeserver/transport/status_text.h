// The standard reason phrase of an HTTP status code, for replies that carry none of their own (HTTP/2).
#pragma once

#include <string_view>

namespace homeserver {

// "Not Found" for 404; "" for a code without a standard phrase.
std::string_view StatusText(int code);

}  // namespace homeserver
