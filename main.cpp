// vplan-post: posts today's and the next school day's substitution plan into a chat room.
#include <string>

#include "matrix-bot/send_message.h"
#include "modules/config/config.h"
#include "modules/logline/logline.h"

int main(int argc, char** argv) {
  // The configuration comes first: a missing or broken file ends the run
  // before the command line is even counted.
  config::LoadConfig();

  logline::Line({std::to_string(argc)});
  if (argc == 3) matrixbot::SendMessage(argv[1], argv[2]);
  return 0;
}
