// A DLL made for the loader's tests: its TLS callback and its entry point record every notification
// they receive, with the thread environment block of the thread that received it, so that a test can
// see the loader send each one, in order, on the right thread.
#include <cstdint>

#include "pe_loader/tests/probe_dll/probe_record.h"

using loader_probe::Event;
using loader_probe::Record;

namespace {

Record ownRecord;
Record* record = &ownRecord;

void add(char receiver, std::uint32_t reason) {
  std::uint32_t threadEnvironment;
  __asm__ volatile("movl %%fs:0x18, %0" : "=r"(threadEnvironment));
  if (record->count < sizeof record->events / sizeof record->events[0]) {
    record->events[record->count++] = Event{static_cast<std::uint32_t>(receiver) << 8 | reason, threadEnvironment};
  }
}

void __stdcall tlsCallback(void*, std::uint32_t reason, void*) { add('T', reason); }

// The C runtime's TLS directory calls every callback listed between .CRT$XLA and .CRT$XLZ.
__attribute__((section(".CRT$XLP"), used)) void(__stdcall* const tlsCallbackEntry)(void*, std::uint32_t,
                                                                                   void*) = tlsCallback;

}  // namespace

extern "C" {

// Called by the C runtime's entry point for every notification.
int __stdcall DllMain(void*, std::uint32_t reason, void*) {
  add('M', reason);
  return 1;
}

// Copies what was recorded so far to the host's record and records there from now on, so that the
// notifications sent while the DLL is unloaded outlive it.
__declspec(dllexport) void probeRecordInto(Record* host) {
  *host = *record;
  record = host;
}
}
