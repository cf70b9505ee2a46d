#pragma once
// The header fields of a request as the server reads them: Beast's fields
// with a polymorphic allocator, so that a connection can give them memory it
// keeps between requests instead of one heap allocation per field and one
// for the target.

#include <cstddef>
#include <memory_resource>

#include <boost/beast/http/fields.hpp>

namespace web {

// A copy takes the default resource (the heap), whatever the original's;
// a move keeps the original's resource.
using header_fields = boost::beast::http::basic_fields<std::pmr::polymorphic_allocator<char>>;

// Every field of `from` added to `to`, in order, as name and value text.
template <class To, class From>
void copy_fields(const From& from, To& to) {
  for (const auto& field : from) to.insert(field.name_string(), field.value());
}

// The memory of one request's fields at a time: handed out by moving a
// pointer through a buffer of its own, all of it taken back at once by
// reset(). Fields larger than the buffer take more from the heap, which
// reset() returns.
class request_arena {
 public:
  request_arena() = default;
  request_arena(const request_arena&) = delete;
  request_arena& operator=(const request_arena&) = delete;

  std::pmr::memory_resource* resource() { return &memory_; }

  // Only once nothing placed here is used any more: the request and the
  // parser that made its fields are gone.
  void reset() { memory_.release(); }

 private:
  // A request with a bearer token and a few more fields fits.
  static constexpr std::size_t kept_bytes = 1024;

  alignas(std::max_align_t) std::byte buffer_[kept_bytes];
  std::pmr::monotonic_buffer_resource memory_{buffer_, sizeof buffer_, std::pmr::new_delete_resource()};
};

}  // namespace web
