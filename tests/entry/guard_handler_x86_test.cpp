// The guard handler's non-local return, driven the way the kernel's
// frame-based dispatch calls it. 32-bit x86 only.

#include "bridge/load_flags.h"
#include "entry/exception_guard.h"
#include "tests/entry/lifecycle_fixture.h"

// guard_try(registration, body): saves the callee-saved registers, the stack
// and frame pointers and a resume address in the registration, calls
// body(registration) and returns 0; a resume through the registration
// returns the value the resumer leaves in %eax.
extern "C" int guard_try(kz::GuardRegistration* registration, void (*body)(kz::GuardRegistration*));
asm(R"(
  .text
  .globl guard_try
  .type guard_try, @function
guard_try:
  push %ebp
  mov %esp, %ebp
  push %ebx
  push %esi
  push %edi
  mov 8(%ebp), %ecx
  mov %esp, 12(%ecx)
  mov %ebp, 16(%ecx)
  mov %ebx, 20(%ecx)
  mov %esi, 24(%ecx)
  mov %edi, 28(%ecx)
  call 2f
2:
  pop %eax
  add $(1f - 2b), %eax
  mov %eax, 8(%ecx)
  push %ecx
  call *12(%ebp)
  add $4, %esp
  xor %eax, %eax
1:
  pop %edi
  pop %esi
  pop %ebx
  pop %ebp
  ret
  .size guard_try, . - guard_try
)");

namespace kz_test {
namespace {

struct FilterSeen {
  int calls = 0;
  kz::u32 code = 0;
  kz::ExceptionRecord* record = nullptr;
  void* context = nullptr;
} g_seen;

kz::i32 KZ_CDECL recording_filter(kz::u32 code, kz::ExceptionPointers* p) {
  ++g_seen.calls;
  g_seen.code = code;
  g_seen.record = p->record;
  g_seen.context = p->context;
  return 0;
}

kz::ExceptionRecord g_record = {0xC0000005u, 0, nullptr, nullptr};
int g_context = 0;
bool g_returned_from_handler = false;

// What the kernel does on a fault inside the guarded body: call the handler
// of the innermost registration.
void faulting_body(kz::GuardRegistration* r) {
  kz::guard_handler_in_use()(&g_record, r, &g_context, nullptr);
  g_returned_from_handler = true;
}

void quiet_body(kz::GuardRegistration*) {}

using GuardHandlerTest = LoaderTest;

TEST_F(GuardHandlerTest, ResumesAtTheGuardWithOneAfterTheFilter) {
  sim::set_filter_replacement(routine_word(recording_filter));
  ASSERT_EQ(start_loader(host, kz::FLAG_EXCEPTION_GUARD), kz::RESULT_OK);

  kz::GuardRegistration outer{};
  kz::GuardRegistration inner{};
  kz::set_guard_chain_head(&outer);
  inner.next = &outer;
  inner.handler = reinterpret_cast<void*>(kz::guard_handler_in_use());
  kz::set_guard_chain_head(&inner);

  // Locals that live in callee-saved registers across the call must survive.
  volatile int before = 1234;
  int result = guard_try(&inner, faulting_body);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(before, 1234);
  EXPECT_FALSE(g_returned_from_handler) << "the handler returned";
  EXPECT_EQ(kz::guard_chain_head(), &outer) << "the registration was not unlinked";
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.code, 0xC0000005u);
  EXPECT_EQ(g_seen.record, &g_record);
  EXPECT_EQ(g_seen.context, &g_context);

  // Without a fault the guard returns 0 and nothing is called.
  EXPECT_EQ(guard_try(&inner, quiet_body), 0);
  EXPECT_EQ(g_seen.calls, 1);
  kz::set_guard_chain_head(nullptr);
}

}  // namespace
}  // namespace kz_test
