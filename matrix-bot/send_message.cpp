#include "matrix-bot/send_message.h"

namespace matrixbot {

void SendMessage(std::string_view, std::string_view) {}

}  // namespace matrixbot
