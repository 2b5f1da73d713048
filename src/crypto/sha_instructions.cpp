#include "crypto/sha_instructions.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include "crypto/sha1.h"
#include "crypto/sha2.h"
#include "crypto/sha_instruction_blocks.h"
#include "crypto/sha_known_answers.h"

namespace kz {
namespace {

constexpr u32 CPUID1_EDX_SSE2 = 1u << 26;
constexpr u32 CPUID1_ECX_SSSE3 = 1u << 9;
constexpr u32 CPUID1_ECX_SSE4_1 = 1u << 19;
constexpr u32 CPUID7_EBX_SHA = 1u << 29;

// Installed at a first start, which overlaps no other call; read by any
// thread afterwards. The state is published last (release) and read first
// (acquire), so a reader that sees a path installed sees its routine.
Sha1Blocks g_sha1 = nullptr;
Sha256Blocks g_sha256 = nullptr;
u8 g_state[2] = {u8(ShaPathState::ABSENT), u8(ShaPathState::ABSENT)};
u32 g_pieces[2] = {0, 0};

u8& state_of(ShaPath path) { return g_state[static_cast<u8>(path)]; }

ShaPathState installed_state(bool present) {
  return present ? ShaPathState::UNTESTED : ShaPathState::ABSENT;
}

// The known-answer test of an untested path, run with the state saved. A
// failure is final until the next install; a pass never overwrites one.
[[nodiscard]] bool passes_first_use_test(ShaPath path) {
  const bool passed = path == ShaPath::SHA1 ? sha1_passes_known_answers(g_sha1)
                                            : sha256_passes_known_answers(g_sha256);
  if (passed) {
    u8 untested = u8(ShaPathState::UNTESTED);
    __atomic_compare_exchange_n(&state_of(path), &untested, u8(ShaPathState::READY), false,
                                __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  } else {
    __atomic_store_n(&state_of(path), u8(ShaPathState::FAILED), __ATOMIC_RELEASE);
  }
  return sha_path_state(path) == ShaPathState::READY;
}

}  // namespace

CpuidWords read_cpuid() {
  CpuidWords words = {0, 0, 0, 0};
#if defined(__i386__) || defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  words.max_leaf = __get_cpuid_max(0, nullptr);  // 0 where CPUID itself is missing
  if (words.max_leaf >= 1) {
    __cpuid(1, a, b, c, d);
    words.leaf1_ecx = c;
    words.leaf1_edx = d;
  }
  if (words.max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    words.leaf7_ebx = b;
  }
#endif
  return words;
}

ShaInstructionSet sha_instructions_for(const CpuidWords& cpuid) {
  const bool extensions = cpuid.max_leaf >= 7 && (cpuid.leaf1_edx & CPUID1_EDX_SSE2) &&
                          (cpuid.leaf1_ecx & CPUID1_ECX_SSSE3) &&
                          (cpuid.leaf1_ecx & CPUID1_ECX_SSE4_1) &&
                          (cpuid.leaf7_ebx & CPUID7_EBX_SHA);
  if (!extensions) return {nullptr, nullptr};
  return {sha1_blocks_by_instructions, sha256_blocks_by_instructions};
}

void install_sha_instructions(const ShaInstructionSet& set) {
  g_sha1 = set.sha1;
  g_sha256 = set.sha256;
  for (u32& pieces : g_pieces) __atomic_store_n(&pieces, 0u, __ATOMIC_RELAXED);
  __atomic_store_n(&state_of(ShaPath::SHA1), u8(installed_state(set.sha1)), __ATOMIC_RELEASE);
  __atomic_store_n(&state_of(ShaPath::SHA256), u8(installed_state(set.sha256)), __ATOMIC_RELEASE);
}

ShaPathState sha_path_state(ShaPath path) {
  return static_cast<ShaPathState>(__atomic_load_n(&state_of(path), __ATOMIC_ACQUIRE));
}

u32 sha_path_pieces(ShaPath path) {
  return __atomic_load_n(&g_pieces[static_cast<u8>(path)], __ATOMIC_RELAXED);
}

ShaInstructionPiece::ShaInstructionPiece(ShaPath path, usize blocks)
    : sha1_(sha1_compress), sha256_(sha256_compress) {
  if (blocks == 0) return;
  const ShaPathState state = sha_path_state(path);
  if (state != ShaPathState::UNTESTED && state != ShaPathState::READY) return;
  if (!state_.save()) return;
  if (state == ShaPathState::UNTESTED && !passes_first_use_test(path)) return;
  if (path == ShaPath::SHA1)
    sha1_ = g_sha1;
  else
    sha256_ = g_sha256;
  __atomic_fetch_add(&g_pieces[static_cast<u8>(path)], 1u, __ATOMIC_RELAXED);
}

}  // namespace kz
