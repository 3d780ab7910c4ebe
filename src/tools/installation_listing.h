// The tool-installation listing runs one task per tool; this gathers their results.
#pragma once

#include <exception>
#include <future>
#include <string>
#include <vector>

#include "core/error.h"

namespace vellmar::tools {

// The description of a task that did not complete: its exception's text.
std::string installation_task_failure(const std::exception_ptr& failure);

// The tasks' results in order. The first task that did not complete (it threw, or its promise was
// abandoned) ends the collection with AppError Message "installation listing task join error: {}"; the
// tasks after it are not waited for.
template <class T>
std::vector<T> collect_installation_listing_results(std::vector<std::future<T>>& tasks) {
  std::vector<T> results;
  results.reserve(tasks.size());
  for (std::future<T>& task : tasks) {
    try {
      results.push_back(task.get());
    } catch (...) {
      throw AppError::message("installation listing task join error: " +
                              installation_task_failure(std::current_exception()));
    }
  }
  return results;
}

}  // namespace vellmar::tools
