#pragma once
// The exception guard offered to the host at the first start when the start
// flags carry FLAG_EXCEPTION_GUARD: a handler for the kernel's frame-based
// exception dispatch, and a filter slot the host may fill with its own.

#include "bridge/abi.h"
#include "bridge/host_call.h"

namespace kz {

struct ExceptionRecord {
  u32 code;
  u32 flags;
  ExceptionRecord* nested;
  void* address;
};

// The pair handed to the filter (EXCEPTION_POINTERS).
struct ExceptionPointers {
  ExceptionRecord* record;
  void* context;
};

// The filter's answer is not used by the guard handler.
using ExceptionFilterFn = i32(KZ_CDECL*)(u32 code, ExceptionPointers* pointers);

// One guard on the thread's handler chain, filled by whoever sets the guard
// up: the handler resumes at `resume_address` with these registers restored
// and 1 in the result register, as a non-local return to the guard's start.
struct GuardRegistration {
  GuardRegistration* next;
  void* handler;
  uptr resume_address;
  uptr saved_esp;
  uptr saved_ebp;
  uptr saved_ebx;
  uptr saved_esi;
  uptr saved_edi;
};

using GuardHandlerFn = u32(KZ_CDECL*)(ExceptionRecord* record, GuardRegistration* registration,
                                      void* context, void* dispatcher_context);

// Offers the guard (services 2410 and 2064); see exception_guard.cpp.
void offer_guard();

// The handler in use (the loader's own, or what the host gave back) and the
// filter the handler calls.
GuardHandlerFn guard_handler_in_use();
ExceptionFilterFn exception_filter();

// The loader's guard handler. Never returns: it unlinks `registration`,
// calls the filter and resumes at the guard's start.
extern "C" u32 KZ_CDECL guard_handler(ExceptionRecord* record, GuardRegistration* registration,
                                      void* context, void* dispatcher_context);

// The head of the calling thread's handler chain (fs:[0] in the kernel; a
// process-wide stand-in in hosted builds, which have no such chain).
GuardRegistration* guard_chain_head();
void set_guard_chain_head(GuardRegistration* head);

}  // namespace kz
