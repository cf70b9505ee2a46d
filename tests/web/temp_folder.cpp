/*
 * Creates a uniquely named folder under the system's temporary folder, writes files beneath it on
 * request, and removes it with its contents on destruction.
 */
#include "temp_folder.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace web::test {

temp_folder::temp_folder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "web_test_XXXXXX").string();
    // mkdtemp fills in the six X's of the buffer in place, so path_ takes the name that was
    // actually created.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

temp_folder::~temp_folder()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path temp_folder::write(const std::string& relative, const std::string& content) const
{
    auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

} // namespace web::test
