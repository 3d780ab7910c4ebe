// The compiled-in application context: identity, window definitions, updater settings and the
// content-security policy of the pages. Built once at start, on a thread with an 8 MiB stack.
#pragma once

#include <string>
#include <vector>

#include "shell/windows.h"

namespace vellmar::app {

struct AppContext {
  std::string identifier;  // reverse-domain application identifier
  std::string product_name;
  std::string version;
  std::vector<shell::WindowConfig> windows;
  std::string updater_endpoint;
  std::string updater_public_key;
  std::string content_security_policy;
};

AppContext build_app_context();

// Runs build_app_context on a new thread whose stack is 8 MiB and waits for it. Throws what the build
// threw; a thread that cannot be created is a panic.
AppContext build_app_context_on_large_stack();

}  // namespace vellmar::app
