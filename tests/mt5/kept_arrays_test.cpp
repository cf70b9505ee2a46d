#include "mt5/kept_arrays.h"

#include <gtest/gtest.h>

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

// Each read has an array of its own; arrays come back emptied, are lent
// again, and none is kept past the bound or the keeper.
TEST(kept_arrays, lend_each_read_its_own_array_and_keep_at_most_their_bound_emptied) {
  int made = 0;
  int released = 0;
  const auto make = [&] {
    ++made;
    return new counted_array{&released};
  };
  {
    kept_arrays<counted_array> keeper(2);
    {
      auto first = keeper.borrow(make);
      auto second = keeper.borrow(make);
      auto third = keeper.borrow(make);
      EXPECT_EQ(made, 3);
      EXPECT_NE(first.get(), second.get());
      EXPECT_NE(second.get(), third.get());
      EXPECT_NE(first.get(), third.get());
      for (counted_array* array : {first.get(), second.get(), third.get()}) array->items = 5;
    }
    EXPECT_EQ(released, 1);  // the bound is two

    auto again = keeper.borrow(make);
    auto moved = std::move(again);
    EXPECT_EQ(made, 3);
    EXPECT_EQ(moved.get()->items, 0);  // nothing of the last read waits in it
    EXPECT_EQ(again.get(), nullptr);
  }
  EXPECT_EQ(released, 3);
}

}  // namespace
}  // namespace korvex
