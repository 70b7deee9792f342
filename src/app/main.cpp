// SPDX-License-Identifier: ISC
// Entry point: build the application, run the shell once, map the outcome to
// the streams and the exit status.
#include <cstdio>
#include <string>

#include "app/application.h"
#include "platform/platform.h"

namespace {

std::string failureLine(const std::string& message) {
  const auto now = qm::platform::localNow();
  // Room for six ints of any value, so the stamp is never cut short.
  char stamp[80];
  (void)std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", now.year, now.month,
                      now.day, now.hour, now.minute, now.second);
  std::string line = stamp + message;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  qm::platform::disableCrashDumps();
  qm::platform::initProcess();
  auto app = qm::app::makeApplication();
  qm::cli::Io io;
  io.environment = qm::platform::environment;
  const auto result = qm::cli::run(app, qm::platform::arguments(argc, argv), io);
  qm::platform::writeStdout(io.out);
  if (result) return 0;
  if (result.error().exitStatus != 0) {
    if (!result.error().message.empty()) qm::platform::writeStderr(result.error().message + "\n");
    return result.error().exitStatus;
  }
  qm::platform::writeStderr(failureLine(result.error().message));
  return 1;
}
