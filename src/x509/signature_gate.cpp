/*
 * Answers whether a key verifies a signature while metering the work. A check is first charged a
 * flat price, then fingerprinted with SHA-256 and looked up among earlier answers. Only a new one
 * goes on to the key, and only a long enough key is charged for and used in the public operation.
 * Budget, counters and remembered answers live in the gate until reset, so checks must go through
 * one gate to share them.
 */
#include "x509/signature_gate.h"

#include "crypto/make_hash.h"
#include "crypto/pkcs1.h"
#include "runtime/memory.h"

namespace kz {
namespace {

// Checks remembered at most; later ones are still charged and answered.
constexpr i32 MEMO_CAPACITY = 256;
// What every check costs before any public operation: reading the key,
// fingerprinting the inputs and looking them up.
constexpr u64 CHECK_UNITS = 40000;

// The length in front keeps the boundaries between inputs in the hash: without it the pairs "ab",
// "c" and "a", "bc" would hash alike.
void absorb_sized(HashContext& hash, const ByteView& bytes) {
  const u32 length = static_cast<u32>(bytes.length());
  const u8 prefix[4] = {u8(length >> 24), u8(length >> 16), u8(length >> 8), u8(length)};
  hash.update(prefix, 0, sizeof prefix);
  hash.update(bytes.data(), 0, bytes.size());
}

}  // namespace

void SignatureGate::reset(u64 budget) {
  left_ = budget;
  spent_ = 0;
  operations_ = 0;
  remembered_ = 0;
  exhausted_ = false;
  memos_.clear();
}

bool SignatureGate::charge(u64 units) {
  // Exhaustion lasts until reset. With 50000 units left, a charge of 40000 leaves 10000, a second
  // one is refused, and after that even a charge of 1 fails.
  if (exhausted_ || units > left_) {
    exhausted_ = true;
    return false;
  }
  if (left_ != SIGNATURE_WORK_UNMETERED) left_ -= units;
  spent_ += units;
  return true;
}

bool SignatureGate::fingerprint(const Certificate& key_holder, const ByteView& digest,
                                i32 algorithm, const ByteView& signature, u8 out[32]) const {
  SharedRef<HashContext> hash = make_hash(HASH_SHA256);
  if (!hash) return false;
  absorb_sized(*hash, key_holder.public_key);
  absorb_sized(*hash, digest);
  absorb_sized(*hash, signature);
  const u8 algorithm_octet = static_cast<u8>(algorithm);
  hash->finish(&algorithm_octet, 0, 1);
  mem_copy(out, hash->digest(), 32);
  return true;
}

const SignatureGate::Memo* SignatureGate::recall(const u8 fingerprint[32]) const {
  for (const Memo& m : memos_)
    if (mem_compare(m.fingerprint, fingerprint, 32) == 0) return &m;
  return nullptr;
}

bool SignatureGate::remember(const u8 fingerprint[32], SignatureAnswer answer) {
  if (memos_.count() >= MEMO_CAPACITY) return true;  // later checks are only charged again
  Memo* m = memos_.append_new();
  if (!m) return false;
  mem_copy(m->fingerprint, fingerprint, 32);
  m->answer = answer;
  return true;
}

SignatureAnswer SignatureGate::verify(const Certificate& key_holder, const ByteView& digest,
                                      i32 algorithm, const ByteView& signature) {
  // Charged before the lookup, so repeated questions cost too: the default budget of 67108864
  // units admits at most 1677 checks.
  if (!charge(CHECK_UNITS)) return SignatureAnswer::OVER_BUDGET;
  u8 print[32];
  if (!fingerprint(key_holder, digest, algorithm, signature, print))
    return SignatureAnswer::NO_MEMORY;
  if (const Memo* m = recall(print)) {
    ++remembered_;
    return m->answer;
  }
  SharedRef<RsaPublicKey> key = key_holder.public_key_object();
  if (!key) return SignatureAnswer::INVALID;  // malformed, or memory: not remembered
  // A short key skips the operation and its charge, but its WEAK_KEY answer is remembered like the
  // others.
  SignatureAnswer answer = SignatureAnswer::WEAK_KEY;
  if (key->modulus_bits() >= RSA_MIN_VERIFY_BITS) {
    if (!charge(key->operation_cost())) return SignatureAnswer::OVER_BUDGET;
    ++operations_;
    answer = verify_rsa_signature(key.get(), digest, algorithm, signature)
                 ? SignatureAnswer::VALID
                 : SignatureAnswer::INVALID;
  }
  // An answer that could not be stored is withheld, even VALID; a full memo table does not count
  // as a failure.
  return remember(print, answer) ? answer : SignatureAnswer::NO_MEMORY;
}

SignatureAnswer SignatureGate::verify_certificate(Certificate& subject, const Certificate& issuer) {
  const i32 algorithm = signature_hash_algorithm(subject.signature_algorithm);
  ByteView digest;
  // These cases return before verify is reached, so they cost no budget.
  if (algorithm == HASH_NONE || subject.signature.empty() || !subject.tbs_digest(digest))
    return SignatureAnswer::INVALID;
  return verify(issuer, digest, algorithm, subject.signature);
}

}  // namespace kz
