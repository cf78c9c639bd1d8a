// The German HTML text of one posting: a bold heading per day with entries, seven labelled lines per entry.
#pragma once

#include <string>
#include <vector>

#include "matrix-bot/representation.h"

namespace matrixbot {

// Values go in exactly as decoded: plan tools may put markup into a field on purpose, and the plain-text
// fallback is derived from the finished text, so nothing is escaped, trimmed or replaced here.
std::string ComposeMessageText(const std::vector<Representation>& today, const std::vector<Representation>& nextDay);

}  // namespace matrixbot
