// A program made of test support, for the check to find.
#include "platform/defaults/testing/in_memory_user_defaults.h"
#include "platform/log/testing/fake_logger.h"

int main(int argc, char**) {
  velmiro::platform::FakeLogger logger;
  velmiro::platform::Logger& log = logger;
  log.write(velmiro::platform::LogLevel::Info, "sample");
  velmiro::platform::InMemoryUserDefaults defaults;
  velmiro::platform::UserDefaults& store = defaults;
  store.setBool("sample", argc > 1);
  return store.boolForKey("sample").value_or(false) && log.enabled(velmiro::platform::LogLevel::Debug) ? 1 : 0;
}
