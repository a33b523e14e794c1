// A program linked as the tool is, NO_SEH included, whose code nonetheless
// registers a structured exception handler the way a compiler's exception
// frame does: a record of the previous chain head and the handler, linked
// in at fs:0, and a handler that unwinds through RtlUnwind. The Windows
// executable checks must refuse it.
#include <windows.h>

static EXCEPTION_DISPOSITION __cdecl handler(EXCEPTION_RECORD* record, void* frame, CONTEXT*,
                                             void*) {
  RtlUnwind(frame, nullptr, record, nullptr);
  return ExceptionContinueSearch;
}

// The chain's head, read through a register as well as at a fixed offset.
static volatile unsigned long chain_offset = 0;

int main() {
  void* previous;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(previous));
  void* through_register;
  __asm__ volatile("movl %%fs:(%1), %0" : "=r"(through_register) : "r"(chain_offset));
  void* record[2] = {previous, reinterpret_cast<void*>(&handler)};
  __asm__ volatile("movl %0, %%fs:0" : : "r"(record) : "memory");
  __asm__ volatile("movl %0, %%fs:0" : : "r"(previous) : "memory");
  return through_register == previous ? 0 : 1;
}
