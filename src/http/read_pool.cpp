#include "http/read_pool.h"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>

namespace api {
namespace {

std::size_t worker_count(const read_pool::bounds& limits) { return std::max<std::size_t>(1, limits.threads); }

}  // namespace

read_pool::read_pool(bounds limits) : capacity_(worker_count(limits) + limits.queued), workers_(worker_count(limits)) {}

bool read_pool::try_post(std::function<void()> job) {
  // Taken before the check, so that two posts at once cannot both pass it.
  if (in_use_.fetch_add(1) >= capacity_) {
    in_use_.fetch_sub(1);
    return false;
  }
  boost::asio::post(workers_, [this, job = std::move(job)] {
    job();
    in_use_.fetch_sub(1);
  });
  return true;
}

}  // namespace api
