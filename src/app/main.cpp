#include <spdlog/spdlog.h>

#include "app/config.h"

int main() {
  spdlog::info("start korvex");
  try {
    const auto settings = korvex::load_config();
    korvex::print_config(settings);
  } catch (const std::exception& error) {
    spdlog::critical("config load error: {}", error.what());
    return 1;
  }
  return 0;
}
