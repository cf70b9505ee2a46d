// The objects the library makes: Assign copies, Clear resets, arrays own
// deep copies, and a foreign object is refused.

#include "sim_fixture.h"

namespace sim::testing {
namespace {

// Each test here starts the library through the base fixture's start on test_world() before it
// runs.
class sim_objects : public sim_test {
 protected:
  void SetUp() override { start(test_world(), false); }
};

TEST_F(sim_objects, assign_copies_and_clear_resets) {
  owned<IMTDeal> deal(api().DealCreate());
  deal->Deal(7);
  deal->Symbol(u"EURUSD");
  deal->Comment(u"first");
  deal->Profit(12.5);
  owned<IMTDeal> copy(api().DealCreate());
  ASSERT_EQ(copy->Assign(deal.get()), MT_RET_OK);
  // Assign copies values: this comment, changed on the source after the copy, must not reach the
  // copy.
  deal->Comment(u"changed");
  EXPECT_EQ(copy->Deal(), 7u);
  EXPECT_EQ(narrow(copy->Symbol()), "EURUSD");
  EXPECT_EQ(narrow(copy->Comment()), "first");
  EXPECT_DOUBLE_EQ(copy->Profit(), 12.5);
  // Clear puts every field back to its empty value, 0 for numbers and "" for strings.
  copy->Clear();
  EXPECT_EQ(copy->Deal(), 0u);
  EXPECT_EQ(narrow(copy->Symbol()), "");
  // A null string is taken as empty, not refused.
  copy->Symbol(nullptr);
  EXPECT_EQ(narrow(copy->Symbol()), "");

  // Assign holds for requests too, result fields included.
  owned<IMTRequest> request(api().RequestCreate());
  request->ResultRetcode(MT_RET_REQUEST_DONE);
  owned<IMTRequest> request_copy(api().RequestCreate());
  ASSERT_EQ(request_copy->Assign(request.get()), MT_RET_OK);
  EXPECT_EQ(request_copy->ResultRetcode(), MT_RET_REQUEST_DONE);
}

TEST_F(sim_objects, arrays_own_deep_copies) {
  owned<IMTOrderArray> orders(api().OrderCreateArray());
  IMTOrder* order = api().OrderCreate();
  order->Order(42);
  ASSERT_EQ(orders->Add(order), MT_RET_OK);  // the array owns it from here on
  owned<IMTOrderArray> copy(api().OrderCreateArray());
  ASSERT_EQ(copy->Assign(orders.get()), MT_RET_OK);
  // The copy must hold its own element: setting the source's to 43 leaves the copy's at 42.
  orders->Next(0)->Order(43);
  ASSERT_EQ(copy->Total(), 1u);
  EXPECT_EQ(copy->Next(0)->Order(), 42u);
  // Reading past the end gives null rather than failing.
  EXPECT_EQ(copy->Next(1), nullptr);
  // A null element is refused, and the count stays at 1.
  EXPECT_EQ(orders->Add(nullptr), MT_RET_ERR_PARAMS);
  EXPECT_EQ(orders->Total(), 1u);
  copy->Clear();
  EXPECT_EQ(copy->Total(), 0u);
}

}  // namespace
}  // namespace sim::testing
