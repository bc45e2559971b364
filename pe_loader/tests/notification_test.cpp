// The notifications a DLL receives from the loader, as the DLL itself saw them: loader_probe.dll
// (probe_dll/) records each one its TLS callback and its entry point receive, with the thread
// environment block of the thread that received it.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "pe_loader/foreign_call.h"
#include "pe_loader/pe_module.h"
#include "pe_loader/thread_environment.h"

namespace {

struct Event {
  std::uint32_t what;  // the receiver ('T' the TLS callback, 'M' DllMain) << 8 | the reason
  std::uint32_t threadEnvironment;
  bool operator==(const Event& other) const {
    return what == other.what && threadEnvironment == other.threadEnvironment;
  }
};
struct Record {
  std::uint32_t count;
  Event events[30];
};

std::ostream& operator<<(std::ostream& out, const Event& event) {
  return out << static_cast<char>(event.what >> 8) << (event.what & 0xFF) << "@" << std::hex << event.threadEnvironment
             << std::dec;
}

std::uint32_t threadEnvironment() {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&ThreadEnvironment::current().block()));
}

// Each notification reaches the TLS callback, then the entry point, on the thread it concerns:
// the process attach and detach on the thread that loads and unloads, the thread attach and detach
// on the thread that asks for them.
TEST(Notifications, ReachTheTlsCallbackThenTheEntryPointOnTheThreadTheyConcern) {
  Record record{};
  std::uint32_t worker = 0;
  {
    auto probe = PeModule::load(KAVELMOR_WINDOWS_PROBE_DLL);
    const auto recordInto = reinterpret_cast<void (*)(Record*)>(probe->exportedAddress("probeRecordInto"));
    ASSERT_NE(recordInto, nullptr);
    callForeign(nextForeignMisalignment(), recordInto, &record);
    std::thread thread([&] {
      probe->attachThread();
      worker = threadEnvironment();
      probe->detachThread();
    });
    thread.join();
  }
  const std::uint32_t main = threadEnvironment();
  auto event = [](char receiver, std::uint32_t reason, std::uint32_t thread) {
    return Event{static_cast<std::uint32_t>(receiver) << 8 | reason, thread};
  };
  const std::vector<Event> expected = {
      event('T', 1, main),   event('M', 1, main),    // process attach
      event('T', 2, worker), event('M', 2, worker),  // thread attach
      event('T', 3, worker), event('M', 3, worker),  // thread detach
      event('T', 0, main),   event('M', 0, main),    // process detach
  };
  EXPECT_EQ(std::vector<Event>(record.events, record.events + record.count), expected);
}

}  // namespace
