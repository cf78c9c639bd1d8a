// Base64 with the standard alphabet and padding (RFC 4648), decoding with exact fault offsets.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "modules/result/result.h"

namespace base64 {

// Decodes `text`. Carriage returns and line feeds are skipped wherever they stand (they still count
// in fault offsets); padding is required; the unused low bits of a padded group are not tested;
// nothing but line breaks may follow the padding; an empty text gives no bytes.
// Its only error text: "illegal base64 data at input byte N", N counting bytes of `text` from 0.
result::Result<std::string, result::Error> Decode(std::string_view text);

// Decode with the same rules and faults, writing the bytes over the text itself (they never outrun
// it): the result is a view of the text's first bytes. After a fault the text is partly overwritten.
result::Result<std::string_view, result::Error> DecodeInPlace(std::span<char> text);

// The padded standard form of `bytes`.
std::string Encode(std::string_view bytes);

}  // namespace base64
