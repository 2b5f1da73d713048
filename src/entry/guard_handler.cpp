// The guard handler: a non-local return to where the guard was set up.

#include "entry/exception_guard.h"

namespace kz {

#if defined(KZ_DLL)
GuardRegistration* guard_chain_head() {
  GuardRegistration* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void set_guard_chain_head(GuardRegistration* head) {
  asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}
#else
namespace {
GuardRegistration* g_hosted_chain_head = nullptr;
}
GuardRegistration* guard_chain_head() { return g_hosted_chain_head; }
void set_guard_chain_head(GuardRegistration* head) { g_hosted_chain_head = head; }
#endif

namespace {

#if defined(__i386__)
[[noreturn]] void resume_at_guard(const GuardRegistration* r) {
  static_assert(__builtin_offsetof(GuardRegistration, resume_address) == 8 &&
                    __builtin_offsetof(GuardRegistration, saved_esp) == 12 &&
                    __builtin_offsetof(GuardRegistration, saved_ebp) == 16 &&
                    __builtin_offsetof(GuardRegistration, saved_ebx) == 20 &&
                    __builtin_offsetof(GuardRegistration, saved_esi) == 24 &&
                    __builtin_offsetof(GuardRegistration, saved_edi) == 28,
                "offsets used below");
  asm volatile(
      "movl 20(%0), %%ebx\n\t"
      "movl 24(%0), %%esi\n\t"
      "movl 28(%0), %%edi\n\t"
      "movl 16(%0), %%ebp\n\t"
      "movl 12(%0), %%esp\n\t"
      "movl $1, %%eax\n\t"
      "jmp *8(%0)"
      :
      : "c"(r)
      : "memory");
  __builtin_unreachable();
}
#else
// Frame-based dispatch exists on 32-bit x86 only.
[[noreturn]] void resume_at_guard(const GuardRegistration*) { __builtin_trap(); }
#endif

}  // namespace

extern "C" u32 KZ_CDECL guard_handler(ExceptionRecord* record, GuardRegistration* registration,
                                      void* context, void*) {
  if (!registration) __builtin_trap();
  set_guard_chain_head(registration->next);
  ExceptionPointers pointers{record, context};
  if (ExceptionFilterFn filter = exception_filter()) filter(record ? record->code : 0, &pointers);
  resume_at_guard(registration);
}

}  // namespace kz
