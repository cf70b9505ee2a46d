#include "mt5/kept_arrays.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

namespace korvex {
namespace {

// A stand-in for a library array that counts what is done to it.
struct counted_array {
  int* released;
  int items = 0;
  void Clear() { items = 0; }
  void Release() {
    ++*released;
    delete this;
  }
};

// Each read has an array of its own; an array comes back emptied and is
// lent again on its thread; a thread keeps one, and none is kept past the
// keeper.
TEST(kept_arrays, lend_each_read_its_own_array_and_keep_one_a_thread_emptied) {
  int made = 0;
  int released = 0;
  const auto make = [&] {
    ++made;
    return new counted_array{&released};
  };
  {
    kept_arrays<counted_array> keeper;
    counted_array* kept = nullptr;
    {
      auto first = keeper.borrow(make);
      auto second = keeper.borrow(make);
      EXPECT_EQ(made, 2);
      EXPECT_NE(first.get(), second.get());
      first.get()->items = 5;
      second.get()->items = 5;
      kept = second.get();
    }
    EXPECT_EQ(released, 1);  // the second back fills the slot again

    auto again = keeper.borrow(make);
    auto moved = std::move(again);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(moved.get(), kept);
    EXPECT_EQ(moved.get()->items, 0);  // nothing of the last read waits in it
    EXPECT_EQ(again.get(), nullptr);

    // Another thread finds its own slot empty, and keeps its array there.
    std::thread([&] { keeper.borrow(make).get()->items = 5; }).join();
    EXPECT_EQ(made, 3);
    EXPECT_EQ(released, 1);
  }
  EXPECT_EQ(released, 3);
}

}  // namespace
}  // namespace korvex
