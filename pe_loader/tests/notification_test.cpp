// The notifications a DLL receives from the loader, as the DLL itself saw them: loader_probe.dll
// (probe_dll/) records each one its TLS callback and its entry point receive, with the thread
// environment block of the thread that received it.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "pe_loader/foreign_call.h"
#include "pe_loader/pe_module.h"
#include "pe_loader/tests/probe_dll/probe_record.h"
#include "pe_loader/thread_environment.h"

// In the records' namespace, where the comparisons of std::vector and googletest look for them.
namespace loader_probe {

bool operator==(const Event& a, const Event& b) {
  return a.what == b.what && a.threadEnvironment == b.threadEnvironment;
}

std::ostream& operator<<(std::ostream& out, const Event& event) {
  return out << static_cast<char>(event.what >> 8) << (event.what & 0xFF) << "@" << std::hex << event.threadEnvironment
             << std::dec;
}

}  // namespace loader_probe

namespace {

using loader_probe::Event;
using loader_probe::Record;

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
