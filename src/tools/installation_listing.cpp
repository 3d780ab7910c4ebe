#include "tools/installation_listing.h"

namespace vellmar::tools {

std::string installation_task_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AppError& e) {
    return e.display();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace vellmar::tools
