// The 12 KiB kernel stack of each thread, and the switches between it and the
// thread's host stack.

#include "host/kernel_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// sim_switch_call(new_esp, fn, arg): calls fn(arg) with %esp at new_esp
// (aligned down to 16 as the host ABI wants), then returns on the old stack.
// %ebp is callee-saved, so it carries the old stack across the call.
asm(R"(
    .text
    .globl sim_switch_call
    .type sim_switch_call, @function
sim_switch_call:
    pushl %ebp
    movl %esp, %ebp
    movl 8(%ebp), %eax
    movl 12(%ebp), %ecx
    movl 16(%ebp), %edx
    movl %eax, %esp
    andl $-16, %esp
    subl $12, %esp
    pushl %edx
    call *%ecx
    movl %ebp, %esp
    popl %ebp
    ret
    .size sim_switch_call, .-sim_switch_call
)");

extern "C" void sim_switch_call(char* new_esp, void (*fn)(void*), void* arg);

namespace sim {
namespace {

constexpr unsigned char kUnusedFill = 0xA5;
constexpr std::size_t kSlack = 4096;        // above the top: variadic readers may peek there
constexpr std::size_t kHostMargin = 2048;   // below the host frame that switched away
constexpr std::size_t kKernelMargin = 128;  // below the kernel frame that switched away
constexpr std::size_t kAltStackSize = 64 * 1024;

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// [guard page][12 KiB stack][slack]; lo..hi is the stack proper.
struct KernelStack {
  char* mapping = nullptr;
  std::size_t mapping_len = 0;
  char* lo = nullptr;
  char* hi = nullptr;
  char* alt_stack = nullptr;

  KernelStack() {
    const std::size_t ps = page_size();
    mapping_len = ps + kKernelStackSize + kSlack;
    void* m =
        mmap(nullptr, mapping_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    mapping = static_cast<char*>(m);
    mprotect(mapping, ps, PROT_NONE);
    lo = mapping + ps;
    hi = lo + kKernelStackSize;
    std::memset(lo, kUnusedFill, kKernelStackSize);
    // The overflow handler needs a stack of its own.
    alt_stack = static_cast<char*>(std::malloc(kAltStackSize));
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = kAltStackSize;
    sigaltstack(&ss, nullptr);
  }
  ~KernelStack() {
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    std::free(alt_stack);
    munmap(mapping, mapping_len);
  }
  bool guard_holds(const char* p) const { return p >= mapping && p < lo; }
  bool holds(const char* p) const { return p >= lo && p < hi + kSlack; }
};

thread_local KernelStack* t_stack = nullptr;
thread_local char* t_kernel_resume = nullptr;  // where the next switch to the kernel stack starts
thread_local char* t_host_resume = nullptr;    // where the next switch to the host stack starts

// Frees the thread's kernel stack when the thread ends.
struct StackOwner {
  ~StackOwner() {
    delete t_stack;
    t_stack = nullptr;
  }
};
thread_local StackOwner t_owner;

char* align_down(char* p, std::size_t margin) {
  return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(p) - margin) &
                                 ~std::uintptr_t{15});
}

void write_text(const char* s) {
  ssize_t ignored = write(2, s, std::strlen(s));
  (void)ignored;
}

void on_segv(int sig, siginfo_t* info, void*) {
  const char* addr = static_cast<const char*>(info->si_addr);
  if (t_stack && t_stack->guard_holds(addr))
    write_text("kernel stack overflow: the 12 KiB kernel stack ran into its guard page\n");
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_overflow_report() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa {};
  sa.sa_sigaction = on_segv;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, nullptr);
}

KernelStack& this_thread_stack() {
  if (!t_stack) {
    (void)&t_owner;  // make sure the owner is constructed so its destructor runs
    t_stack = new KernelStack;
    install_overflow_report();
  }
  return *t_stack;
}

}  // namespace

bool on_kernel_stack() {
  char here;
  return t_stack && t_stack->holds(&here);
}

void call_on_kernel_stack(void (*fn)(void*), void* arg) {
  if (on_kernel_stack()) return fn(arg);
  KernelStack& ks = this_thread_stack();
  char here;
  char* saved_host = t_host_resume;
  t_host_resume = align_down(&here, kHostMargin);
  sim_switch_call(t_kernel_resume ? t_kernel_resume : ks.hi, fn, arg);
  t_host_resume = saved_host;
}

void call_on_host_stack(void (*fn)(void*), void* arg) {
  if (!on_kernel_stack() || !t_host_resume) return fn(arg);
  char here;
  char* saved_kernel = t_kernel_resume;
  t_kernel_resume = align_down(&here, kKernelMargin);
  sim_switch_call(t_host_resume, fn, arg);
  t_kernel_resume = saved_kernel;
}

std::size_t kernel_stack_high_water() {
  KernelStack& ks = this_thread_stack();
  const char* p = ks.lo;
  while (p < ks.hi && static_cast<unsigned char>(*p) == kUnusedFill) ++p;
  return static_cast<std::size_t>(ks.hi - p);
}

void reset_kernel_stack_high_water() {
  KernelStack& ks = this_thread_stack();
  // Only the part below a suspended kernel frame is free to refill.
  char* top = t_kernel_resume ? t_kernel_resume : ks.hi;
  std::memset(ks.lo, kUnusedFill, static_cast<std::size_t>(top - ks.lo));
}

}  // namespace sim
