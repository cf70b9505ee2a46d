/*
 * Serves a temporary folder through the static_folder setting and checks which targets come back
 * as files. Plain and nested files, an escaped slash and a symlink that stays inside the folder
 * are served. A .. in plain or escaped form, an absolute path, a symlink leading out of the
 * folder, a directory, a missing file and the bare prefix all get 404 with an empty body. A second
 * test checks the content type chosen by extension.
 */
#include "web/static_files.h"
#include "running_server.h"
#include "support/http_client.h"
#include "support/sim_loader.h"

#include <gtest/gtest.h>

#include <fstream>

namespace web::test {
namespace {

void write_file(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  // Parents are created first so nested paths such as css/site.css can be written; binary mode
  // keeps the bytes exactly as given.
  std::ofstream(file, std::ios::binary) << content;
}

TEST(static_files, serves_files_under_the_folder_and_refuses_everything_else) {
  sim::testing::temp_folder temp;
  write_file(temp.path() / "static/index.html", "<p>hi</p>");
  write_file(temp.path() / "static/css/site.css", "p{}");
  write_file(temp.path() / "static/data.bin", "bin");
  write_file(temp.path() / "secret.txt", "secret");
  std::filesystem::create_directories(temp.path() / "static" / "dir");
  // out.txt leads to a file outside the served folder and in.html to one inside it; only the
  // inside link is expected to be served.
  std::filesystem::create_symlink(temp.path() / "secret.txt", temp.path() / "static" / "out.txt");
  std::filesystem::create_symlink(temp.path() / "static" / "index.html", temp.path() / "static" / "in.html");

  auto settings = test_settings();
  settings.static_folder = (temp.path() / "static").string();
  running_server server(nullptr, settings);
  // One client is reused for every case below.
  korvex::test::http_client client("127.0.0.1", server.port());

  struct file_case {
    std::string target;
    unsigned status;
    std::string body, type;
  };
  const std::vector<file_case> cases = {
      {"/static/index.html", 200, "<p>hi</p>", "text/html"},
      {"/static/css/site.css", 200, "p{}", "text/css"},
      {"/static/css%2Fsite.css", 200, "p{}", "text/css"},
      {"/static/data.bin", 200, "bin", "application/octet-stream"},
      {"/static/in.html", 200, "<p>hi</p>", "text/html"},
      {"/static/../secret.txt", 404, "", ""},
      {"/static/%2e%2e/secret.txt", 404, "", ""},
      {"/static/css/..%2F..%2Fsecret.txt", 404, "", ""},
      {"/static/%2Fetc%2Fpasswd", 404, "", ""},
      {"/static/out.txt", 404, "", ""},
      {"/static/dir", 404, "", ""},
      {"/static/missing.txt", 404, "", ""},
      {"/static/", 404, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto reply = client.request("GET", c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // Content-Type is checked only for the cases that serve a file.
    if (!c.type.empty()) {
      EXPECT_EQ(reply.header("Content-Type"), c.type);
    }
  }
}

TEST(static_files, content_types_by_extension) {
  // The upper-case extension still maps, so extensions are compared without regard to case; a name
  // without an extension gets the octet-stream fallback.
  EXPECT_EQ(content_type_for("a/b.JSON"), "application/json");
  EXPECT_EQ(content_type_for("x.js"), "application/javascript");
  EXPECT_EQ(content_type_for("x.png"), "image/png");
  EXPECT_EQ(content_type_for("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace web::test
