#include "tools/installation_listing.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/helpers.h"

namespace {

using namespace vellmar;

std::future<int> ready_listing(int v) {
  std::promise<int> p;
  p.set_value(v);
  return p.get_future();
}

TEST(InstallationListing, ResultsInOrderUntilTheFirstTaskThatDidNotComplete) {
  std::vector<std::future<int>> all;
  all.push_back(ready_listing(1));
  all.push_back(ready_listing(2));
  EXPECT_EQ(tools::collect_installation_listing_results(all), (std::vector<int>{1, 2}));

  std::vector<std::future<int>> failing;
  failing.push_back(ready_listing(1));
  std::promise<int> thrown;
  thrown.set_exception(std::make_exception_ptr(std::runtime_error("task panicked")));
  failing.push_back(thrown.get_future());
  failing.push_back(std::async(std::launch::deferred, []() -> int { throw std::runtime_error("never asked"); }));
  AppError e = error_of([&] { tools::collect_installation_listing_results(failing); });
  EXPECT_EQ(e.kind(), AppError::Kind::Message);
  EXPECT_EQ(e.display(), "installation listing task join error: task panicked");

  // An abandoned task counts as not completed too.
  std::vector<std::future<int>> abandoned;
  {
    std::promise<int> dropped;
    abandoned.push_back(dropped.get_future());
  }
  EXPECT_TRUE(error_of([&] { tools::collect_installation_listing_results(abandoned); })
                  .display()
                  .starts_with("installation listing task join error: "));
}

}  // namespace
