#pragma once
// Every RSA signature check of one verification passes through its
// SignatureGate: the signer's, a counter-signer's, a timestamp authority's
// and each link of every chain. The gate refuses keys too short to vouch for
// anything, answers a check asked again from memory, and charges each check
// to a budget that bounds the work of one verification whatever the
// signature's unsigned parts hold (the certificate bag and the unsigned
// attributes are anyone's to fill).

#include "runtime/byte_view.h"
#include "runtime/growable_array.h"
#include "x509/certificate.h"

namespace kz {

// The shortest modulus that may verify a signature, in bits (the key object
// itself takes smaller ones).
constexpr i32 RSA_MIN_VERIFY_BITS = 1024;

// The work one verification may spend on signature checks, in limb products
// (RsaPublicKey::operation_cost) plus a fixed charge per check: about 35 ms of
// optimised native code, two checks with the largest key and exponent taken,
// and some 400 with 2048-bit keys, where a genuine signature with a timestamp
// and both chains takes five to ten.
constexpr u64 SIGNATURE_WORK_BUDGET = u64{1} << 26;
// A budget that is never spent (tools and tests outside a verification).
constexpr u64 SIGNATURE_WORK_UNMETERED = ~u64{0};

enum class SignatureAnswer : u8 {
  VALID,
  INVALID,      // the key does not verify the signature, or there is no usable key
  WEAK_KEY,     // the key is shorter than RSA_MIN_VERIFY_BITS
  OVER_BUDGET,  // the verification's budget is spent: nothing more is checked
  NO_MEMORY,    // the check could not be asked or its answer kept
};

class SignatureGate {
 public:
  explicit SignatureGate(u64 budget = SIGNATURE_WORK_BUDGET) : left_(budget) {}
  SignatureGate(const SignatureGate&) = delete;
  SignatureGate& operator=(const SignatureGate&) = delete;

  // Whether `key_holder`'s public key verifies `signature` over `digest`, a
  // digest of hash algorithm `algorithm`.
  [[nodiscard]] SignatureAnswer verify(const Certificate& key_holder, const ByteView& digest,
                                       i32 algorithm, const ByteView& signature);
  // Whether `issuer`'s public key verifies `subject`'s own signature.
  [[nodiscard]] SignatureAnswer verify_certificate(Certificate& subject, const Certificate& issuer);

  // Forgets every answer and starts on a new budget.
  void reset(u64 budget);

  // Public operations done, checks answered from memory, and units charged.
  [[nodiscard]] u32 operations() const { return operations_; }
  [[nodiscard]] u64 spent() const { return spent_; }
  [[nodiscard]] u32 remembered() const { return remembered_; }
  // Some check was refused for want of budget; the verification cannot be
  // trusted to have seen what it needed and is refused as a whole.
  [[nodiscard]] bool exhausted() const { return exhausted_; }

 private:
  struct Memo {
    u8 fingerprint[32];
    SignatureAnswer answer;
  };
  [[nodiscard]] bool charge(u64 units);
  [[nodiscard]] bool fingerprint(const Certificate& key_holder, const ByteView& digest,
                                 i32 algorithm, const ByteView& signature, u8 out[32]) const;
  const Memo* recall(const u8 fingerprint[32]) const;
  [[nodiscard]] bool remember(const u8 fingerprint[32], SignatureAnswer answer);

  u64 left_;
  u64 spent_ = 0;
  u32 operations_ = 0;
  u32 remembered_ = 0;
  bool exhausted_ = false;
  GrowableArray<Memo> memos_;
};

}  // namespace kz
