#include "app/context.h"

#include <pthread.h>

#include <exception>

#include "app/crash.h"

namespace vellmar::app {

AppContext build_app_context() {
  AppContext c;
  c.identifier = "com.zqvarnel.vellmar";
  c.product_name = "Vellmar";
  c.version = VELLMAR_VERSION;
  shell::WindowConfig main;
  main.label = "main";
  main.title = "Vellmar";
  main.width = 960;
  main.height = 600;
  main.min_width = 640;
  main.min_height = 500;
  main.visible = false;
  c.windows.push_back(main);
  c.updater_endpoint = "https://releases.vellmar.invalid/latest.json";
  c.content_security_policy =
      "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
  return c;
}

namespace {
struct BuildJob {
  AppContext result;
  std::exception_ptr error;
};

void* build_thread(void* arg) {
  auto* job = static_cast<BuildJob*>(arg);
  try {
    job->result = build_app_context();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}
}  // namespace

AppContext build_app_context_on_large_stack() {
  BuildJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic("failed to spawn the thread with an 8 MiB stack for the generated context");
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return std::move(job.result);
}

}  // namespace vellmar::app
