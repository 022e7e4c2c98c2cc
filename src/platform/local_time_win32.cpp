#include <ctime>

#include "platform/local_time.h"

namespace songcrate {

std::string local_clock_text(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (localtime_s(&local, &seconds) != 0) return "--:--";
  char text[8];
  if (std::strftime(text, sizeof text, "%H:%M", &local) == 0) return "--:--";
  return text;
}

}  // namespace songcrate
