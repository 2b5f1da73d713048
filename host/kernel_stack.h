#pragma once
// The simulated kernel stack: 12 KiB with an inaccessible guard page below, as
// a 32-bit Windows kernel thread has. Loader code runs on it; calls from the
// loader back into the simulator switch to the thread's ordinary (host) stack
// first, so the C++ library and file I/O never eat into the 12 KiB and the
// measured depth is the loader's own.
//
// In the 64-bit build there is no kernel stack: everything runs in place.

#include <cstddef>
#include <type_traits>
#include <utility>

#if defined(__i386__)
// Entry points the loader calls: its stack is aligned to 4 bytes only.
#define KZ_SIM_CALLBACK __attribute__((force_align_arg_pointer))
#define KZ_SIM_STDCALL __attribute__((stdcall, force_align_arg_pointer))
#define KZ_SIM_FASTCALL __attribute__((fastcall, force_align_arg_pointer))
#else
#define KZ_SIM_CALLBACK
#define KZ_SIM_STDCALL
#define KZ_SIM_FASTCALL
#endif

namespace sim {

constexpr std::size_t kKernelStackSize = 12 * 1024;

#if defined(__i386__)
// True while this thread runs on its kernel stack.
bool on_kernel_stack();

// Runs fn(arg) on this thread's kernel stack (in place when already there).
void call_on_kernel_stack(void (*fn)(void*), void* arg);
// Runs fn(arg) on this thread's host stack (in place when already there).
void call_on_host_stack(void (*fn)(void*), void* arg);

// Deepest use of this thread's kernel stack, in bytes, since the last reset.
std::size_t kernel_stack_high_water();
void reset_kernel_stack_high_water();

// Runs fn on a freshly measured kernel stack; returns the deepest use in
// bytes. Deeper use than 12 KiB faults on the guard page ("kernel stack
// overflow" on stderr, then the process aborts).
template <class F>
std::size_t run_on_kernel_stack(F&& fn) {
  reset_kernel_stack_high_water();
  call_on_kernel_stack([](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); },
                       const_cast<void*>(static_cast<const void*>(&fn)));
  return kernel_stack_high_water();
}
#endif

// Runs f on the host stack and returns its result: what every entry point the
// loader calls does before running simulator code.
template <class F>
auto on_host_stack(F&& f) -> decltype(f()) {
  using R = decltype(f());
#if defined(__i386__)
  if (on_kernel_stack()) {
    if constexpr (std::is_void_v<R>) {
      call_on_host_stack([](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); },
                         const_cast<void*>(static_cast<const void*>(&f)));
      return;
    } else {
      struct Call {
        std::remove_reference_t<F>* f;
        R result;
      } call{&f, R{}};
      call_on_host_stack(
          [](void* p) {
            auto* c = static_cast<Call*>(p);
            c->result = (*c->f)();
          },
          &call);
      return call.result;
    }
  }
#endif
  return f();
}

}  // namespace sim
