// A tiny freestanding DLL for the simulator's own tests: an exported value
// reached through an absolute address (needs relocation), a call back into
// the host, and a recursion of known stack appetite.

extern "C" {

__declspec(dllexport) int tiny_value = 42;

__declspec(dllexport) int tiny_add(int a, int b) { return a + b; }

// The absolute address of tiny_value lives in the code: right only once the
// mapper has applied the base relocations.
__declspec(dllexport) int* tiny_value_address() { return &tiny_value; }

typedef unsigned (*HostFn)(unsigned code, ...);
__declspec(dllexport) unsigned tiny_call_host(HostFn host, unsigned code) {
  return host(code, 1u, 2u) + 1;
}

// Each level keeps 512 bytes live across the next call.
__declspec(dllexport) unsigned tiny_recurse(unsigned depth) {
  volatile unsigned char frame[512];
  for (unsigned i = 0; i < sizeof frame; ++i) frame[i] = static_cast<unsigned char>(depth + i);
  unsigned below = depth ? tiny_recurse(depth - 1) : 0;
  return below + frame[depth % sizeof frame];
}
}

// A work item routine: counts its runs and calls the host back from the
// worker's kernel stack.
struct WorkContext {
  HostFn host;
  unsigned runs;
};
extern "C" __declspec(dllexport) void __attribute__((stdcall))
tiny_work(void* device, WorkContext* context) {
  ++context->runs;
  context->host(reinterpret_cast<unsigned>(device));
}
