// The SHA instruction path: which routines a processor gets, the known-answer
// test that guards them, when a piece of data takes them (and when it falls
// back to the scalar routines: no extensions, no save, a failed test), one
// save and restore per piece, and, on a processor with the SHA extensions,
// the same digests as the scalar path for any lengths, pieces and alignments.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crypto/make_hash.h"
#include "crypto/sha1.h"
#include "crypto/sha2.h"
#include "crypto/sha_instructions.h"
#include "crypto/sha_known_answers.h"
#include "entry/routine_resolver.h"
#include "host/nt_status.h"
#include "tests/crypto/test_bytes.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::ShaPath;
using kz::ShaPathState;

constexpr kz::u32 kSse2 = 1u << 26, kSsse3 = 1u << 9, kSse41 = 1u << 19, kSha = 1u << 29;
constexpr kz::CpuidWords kEverything = {7, kSsse3 | kSse41, kSse2, kSha};

const char* const kSave = "KeSaveExtendedProcessorState";
const char* const kRestore = "KeRestoreExtendedProcessorState";

// Routines that are wrong in one way each, as a miscompiled or mis-emulated
// instruction path could be.
void sha1_ignoring_later_blocks(kz::u32 s[5], const kz::u8* b, kz::usize) {
  kz::sha1_compress(s, b, 1);
}
void sha1_one_bit_off(kz::u32 s[5], const kz::u8* b, kz::usize n) {
  kz::sha1_compress(s, b, n);
  s[4] ^= 1;
}
void sha1_nothing(kz::u32*, const kz::u8*, kz::usize) {}
void sha256_ignoring_later_blocks(kz::u32 s[8], const kz::u8* b, kz::usize) {
  kz::sha256_compress(s, b, 1);
}
void sha256_one_bit_off(kz::u32 s[8], const kz::u8* b, kz::usize n) {
  kz::sha256_compress(s, b, n);
  s[7] ^= 0x80000000u;
}
// Right for one block a call, wrong when a call carries more: the loop over
// blocks inside the routine is what it gets wrong.
void sha256_wrong_after_first_block(kz::u32 s[8], const kz::u8* b, kz::usize n) {
  kz::sha256_compress(s, b, 1);
  if (n > 1) kz::sha256_compress(s, b, n - 1);
}

// The processor's own routines, or none where it lacks the extensions.
kz::ShaInstructionSet this_processor() { return kz::sha_instructions_for(kz::read_cpuid()); }

class ShaPaths : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    use_simulator_routines();
  }
  void TearDown() override {
    kz::install_sha_instructions({nullptr, nullptr});
    kz::reset_kernel_routines();
    HostTest::TearDown();
  }
  // The kernel routines, the state save among them, on the simulator's stand-ins.
  static void use_simulator_routines() { EXPECT_TRUE(kz::resolve_kernel_routines()); }

  // The digest of `message` fed in `pieces` (a piece size list, cycled), each
  // piece read `misalign` bytes past a 16-byte boundary.
  static std::string digest(kz::i32 algorithm, const Bytes& message,
                            const std::vector<std::size_t>& pieces, std::size_t misalign) {
    auto ctx = kz::make_hash(algorithm);
    if (!ctx) return "(no context)";
    std::vector<kz::u8> buffer(message.size() + 32);
    kz::u8* base = buffer.data() + (16 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 16) % 16;
    std::copy(message.begin(), message.end(), base + misalign);
    std::size_t at = 0;
    for (std::size_t i = 0; at < message.size(); ++i) {
      const std::size_t n = std::min(pieces[i % pieces.size()], message.size() - at);
      ctx->update(base + misalign, at, n);
      at += n;
    }
    ctx->finish(nullptr, 0, 0);
    return to_hex(ctx->digest(), ctx->digest_size());
  }
  static std::string digest(kz::i32 algorithm, const Bytes& message) {
    return digest(algorithm, message, {message.size() ? message.size() : 1}, 0);
  }
};

TEST(ShaInstructionSet, EachNeededExtensionIsChecked) {
  const kz::ShaInstructionSet all = kz::sha_instructions_for(kEverything);
  ASSERT_NE(all.sha1, nullptr);
  ASSERT_NE(all.sha256, nullptr);
  struct Case {
    const char* lacking;
    kz::CpuidWords words;
  };
  const Case cases[] = {
      {"leaf 7", {6, kSsse3 | kSse41, kSse2, kSha}}, {"SSE2", {7, kSsse3 | kSse41, 0, kSha}},
      {"SSSE3", {7, kSse41, kSse2, kSha}},           {"SSE4.1", {7, kSsse3, kSse2, kSha}},
      {"SHA", {7, kSsse3 | kSse41, kSse2, ~kSha}},   {"CPUID", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const kz::ShaInstructionSet set = kz::sha_instructions_for(c.words);
    EXPECT_EQ(set.sha1, nullptr) << "without " << c.lacking;
    EXPECT_EQ(set.sha256, nullptr) << "without " << c.lacking;
  }
}

TEST(ShaKnownAnswers, AcceptTheScalarRoutinesAndRejectFaultyOnes) {
  EXPECT_TRUE(kz::sha1_passes_known_answers(kz::sha1_compress));
  EXPECT_TRUE(kz::sha256_passes_known_answers(kz::sha256_compress));
  for (kz::Sha1Blocks faulty : {&sha1_ignoring_later_blocks, &sha1_one_bit_off, &sha1_nothing})
    EXPECT_FALSE(kz::sha1_passes_known_answers(faulty));
  for (kz::Sha256Blocks faulty :
       {&sha256_ignoring_later_blocks, &sha256_one_bit_off, &sha256_wrong_after_first_block})
    EXPECT_FALSE(kz::sha256_passes_known_answers(faulty));
  EXPECT_FALSE(kz::sha1_passes_known_answers(nullptr));
  EXPECT_FALSE(kz::sha256_passes_known_answers(nullptr));
}

// Without the extensions nothing installs, and no piece asks the kernel for a
// save.
TEST_F(ShaPaths, ScalarWhenTheProcessorLacksTheExtensions) {
  const Bytes message = pseudo_random_bytes(5000, 11);
  const std::string sha1 = digest(kz::HASH_SHA1, message),
                    sha256 = digest(kz::HASH_SHA256, message);
  kz::install_sha_instructions(kz::sha_instructions_for({7, kSsse3 | kSse41, kSse2, 0}));
  EXPECT_EQ(kz::sha_path_state(ShaPath::SHA1), ShaPathState::ABSENT);
  EXPECT_EQ(kz::sha_path_state(ShaPath::SHA256), ShaPathState::ABSENT);
  EXPECT_EQ(digest(kz::HASH_SHA1, message), sha1);
  EXPECT_EQ(digest(kz::HASH_SHA256, message), sha256);
  EXPECT_EQ(sim::count_routine_calls(kSave), 0u);
  EXPECT_EQ(kz::sha_path_pieces(ShaPath::SHA256), 0u);
}

// Installed routines never run unless the state was saved: a refused save, a
// kernel without the routines and an IRQL above DISPATCH_LEVEL all leave the
// piece to the scalar code (the routines here would be wrong if they ran),
// and the known-answer test waits for a piece that can use the path.
TEST_F(ShaPaths, ScalarWhenTheStateIsNotSaved) {
  const Bytes message = pseudo_random_bytes(3000, 12);
  const std::string sha1 = digest(kz::HASH_SHA1, message),
                    sha224 = digest(kz::HASH_SHA224, message);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::size_t saves_asked;
  };
  const Case cases[] = {
      {"the kernel refuses the save",
       [] { sim::set_extended_state_save_failure(sim::STATUS_INSUFFICIENT_RESOURCES); }, 2},
      {"the kernel lacks the routines", [] { kz::reset_kernel_routine_slots(); }, 0},
      {"above DISPATCH_LEVEL", [] { sim::set_irql(3); }, 0},
  };
  for (const Case& c : cases) {
    use_simulator_routines();
    sim::clear_call_log();
    kz::install_sha_instructions({sha1_one_bit_off, sha256_one_bit_off});
    c.arrange();
    EXPECT_EQ(digest(kz::HASH_SHA1, message), sha1) << c.what;
    EXPECT_EQ(digest(kz::HASH_SHA224, message), sha224) << c.what;
    EXPECT_EQ(sim::count_routine_calls(kSave), c.saves_asked) << c.what;
    EXPECT_EQ(sim::count_routine_calls(kRestore), 0u) << c.what;
    EXPECT_EQ(kz::sha_path_state(ShaPath::SHA1), ShaPathState::UNTESTED) << c.what;
    EXPECT_EQ(kz::sha_path_state(ShaPath::SHA256), ShaPathState::UNTESTED) << c.what;
    EXPECT_EQ(kz::sha_path_pieces(ShaPath::SHA1) + kz::sha_path_pieces(ShaPath::SHA256), 0u)
        << c.what;
    sim::set_extended_state_save_failure(std::nullopt);
    sim::set_irql(0);
  }
}

// A path that fails its known-answer test is never used: the piece that ran
// the test and every later one are hashed by the scalar code, no later piece
// asks for a save, and only the next install tries the path again.
TEST_F(ShaPaths, FailedKnownAnswerTestDisablesThePathUntilTheNextInstall) {
  const Bytes message = pseudo_random_bytes(4096, 13);
  const std::string sha1 = digest(kz::HASH_SHA1, message),
                    sha256 = digest(kz::HASH_SHA256, message);
  const kz::ShaInstructionSet faulty = {sha1_ignoring_later_blocks, sha256_wrong_after_first_block};
  kz::install_sha_instructions(faulty);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(digest(kz::HASH_SHA1, message, {1000}, 3), sha1);
    EXPECT_EQ(digest(kz::HASH_SHA256, message, {1000}, 3), sha256);
  }
  EXPECT_EQ(kz::sha_path_state(ShaPath::SHA1), ShaPathState::FAILED);
  EXPECT_EQ(kz::sha_path_state(ShaPath::SHA256), ShaPathState::FAILED);
  EXPECT_EQ(sim::count_routine_calls(kSave), 2u) << "one save per path, for its test";
  EXPECT_EQ(sim::count_routine_calls(kRestore), 2u);
  EXPECT_EQ(kz::sha_path_pieces(ShaPath::SHA1) + kz::sha_path_pieces(ShaPath::SHA256), 0u);

  kz::install_sha_instructions(faulty);
  EXPECT_EQ(kz::sha_path_state(ShaPath::SHA256), ShaPathState::UNTESTED);
}

// --- On a processor with the SHA extensions (the native build here) --------

class ShaInstructionPath : public ShaPaths {
 protected:
  void SetUp() override {
    ShaPaths::SetUp();
    if (!this_processor().sha256) GTEST_SKIP() << "this processor has no SHA extensions";
  }
};

// Random messages, cut into random pieces read at every alignment: both paths
// give the same digest (the scalar one computed first, with nothing
// installed), and the instruction path took pieces of each.
TEST_F(ShaInstructionPath, SameDigestsAsTheScalarPath) {
  struct Case {
    Bytes message;
    std::vector<std::size_t> pieces;
    std::size_t misalign;
  };
  std::mt19937 random(2024);
  std::vector<Case> cases;
  for (int i = 0; i < 300; ++i) {
    Case c;
    c.message = pseudo_random_bytes(random() % (i < 260 ? 700 : 50000), random());
    for (int p = 1 + random() % 5; p > 0; --p)
      c.pieces.push_back(1 + random() % (i % 3 ? 200 : 9000));
    c.misalign = random() % 16;
    cases.push_back(c);
  }
  const kz::i32 algorithms[] = {kz::HASH_SHA1, kz::HASH_SHA224, kz::HASH_SHA256};
  std::vector<std::string> scalar;
  for (const Case& c : cases)
    for (kz::i32 a : algorithms) scalar.push_back(digest(a, c.message, c.pieces, c.misalign));

  kz::install_sha_instructions(this_processor());
  std::size_t k = 0;
  for (const Case& c : cases)
    for (kz::i32 a : algorithms)
      ASSERT_EQ(digest(a, c.message, c.pieces, c.misalign), scalar[k++])
          << "algorithm " << a << ", " << c.message.size() << " bytes in pieces of " << c.pieces[0]
          << "..., " << c.misalign << " bytes off";
  EXPECT_EQ(kz::sha_path_state(ShaPath::SHA1), ShaPathState::READY);
  EXPECT_EQ(kz::sha_path_state(ShaPath::SHA256), ShaPathState::READY);
  EXPECT_GT(kz::sha_path_pieces(ShaPath::SHA1), 100u);
  EXPECT_GT(kz::sha_path_pieces(ShaPath::SHA256), 200u);
  EXPECT_EQ(sim::count_routine_calls(kSave), sim::count_routine_calls(kRestore));
}

TEST_F(ShaInstructionPath, PublishedTestVectors) {
  kz::install_sha_instructions(this_processor());
  const std::string abc = "abc";
  const std::string m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const Bytes million_a(1000000, 'a');
  struct Vector {
    kz::i32 algorithm;
    Bytes message;
    const char* digest;
  };
  const Vector vectors[] = {
      {kz::HASH_SHA1, Bytes(abc.begin(), abc.end()), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {kz::HASH_SHA1, Bytes(m448.begin(), m448.end()), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {kz::HASH_SHA1, million_a, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {kz::HASH_SHA224, million_a, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
      {kz::HASH_SHA256, Bytes(m448.begin(), m448.end()),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {kz::HASH_SHA256, million_a,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& v : vectors)
    EXPECT_EQ(digest(v.algorithm, v.message, {64 * 1024}, 0), v.digest)
        << v.algorithm << ", " << v.message.size() << " bytes";
  EXPECT_GT(kz::sha_path_pieces(ShaPath::SHA1), 0u);
  EXPECT_GT(kz::sha_path_pieces(ShaPath::SHA256), 0u);
}

// The image digest feeds 64 KiB pieces: one save and one restore per piece,
// in pairs, never one per block; a piece shorter than a block asks for none.
TEST_F(ShaInstructionPath, OneSaveAndRestorePerPiece) {
  kz::install_sha_instructions(this_processor());
  const Bytes message = pseudo_random_bytes(16 * 64 * 1024 + 10, 14);
  auto ctx = kz::make_hash(kz::HASH_SHA256);
  ASSERT_TRUE(ctx);
  sim::clear_call_log();
  for (std::size_t at = 0; at < message.size(); at += 64 * 1024)
    ctx->update(message.data(), at, std::min<std::size_t>(64 * 1024, message.size() - at));
  ctx->finish(nullptr, 0, 0);
  std::vector<std::string> routines;
  for (const sim::Call& c : sim::call_log())
    if (!c.routine.empty()) routines.push_back(c.routine);
  ASSERT_EQ(routines.size(), 32u) << "16 pieces of whole blocks; the last 10 bytes wait";
  for (std::size_t i = 0; i < routines.size(); i += 2) {
    EXPECT_EQ(routines[i], kSave);
    EXPECT_EQ(routines[i + 1], kRestore);
  }
  EXPECT_EQ(kz::sha_path_pieces(ShaPath::SHA256), 16u);
}

}  // namespace
}  // namespace kz_test
