#include "reverse_proxy.h"

#include "support/http_client.h"
#include "support/loopback_port.h"
#include "support/wait_until.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace korvex::test {

reverse_proxy::reverse_proxy(std::uint16_t upstream, std::chrono::milliseconds read_timeout) {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvex-nginx-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  folder_ = pattern;
  port_ = free_loopback_port();
  const std::string folder = folder_.string();
  // One process in the foreground, everything it writes inside the folder.
  std::ofstream(folder_ / "nginx.conf")
      << "daemon off;\nmaster_process off;\npid " << folder << "/nginx.pid;\nerror_log " << folder
      << "/error.log;\nevents {}\nhttp {\n  access_log off;\n  client_body_temp_path " << folder
      << ";\n  proxy_temp_path " << folder << ";\n  fastcgi_temp_path " << folder << ";\n  uwsgi_temp_path " << folder
      << ";\n  scgi_temp_path " << folder << ";\n  server {\n    listen 127.0.0.1:" << port_
      << ";\n    location / {\n      proxy_pass http://127.0.0.1:" << upstream
      << ";\n      proxy_http_version 1.1;\n      proxy_set_header Upgrade $http_upgrade;\n"
      << "      proxy_set_header Connection upgrade;\n      proxy_read_timeout " << read_timeout.count()
      << "ms;\n    }\n  }\n}\n";
  nginx_ = std::make_unique<process>(
      "nginx", std::vector<std::string>{"-p", folder, "-e", folder + "/error.log", "-c", folder + "/nginx.conf"},
      inherited_environment());
  const bool listening = wait_until([&] {
    try {
      return http_request("127.0.0.1", port_, "GET", "/v1/ping").status != 0;
    } catch (const std::exception&) {
      return false;
    }
  });
  if (!listening) throw std::runtime_error("nginx did not start: " + nginx_->errors());
}

reverse_proxy::~reverse_proxy() {
  nginx_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace korvex::test
