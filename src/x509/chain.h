#pragma once
// Chain building and validation: from a certificate up to a trust anchor of
// the store, through the extra certificates that came with a signature.

#include "crypto/hash_context.h"
#include "runtime/shared_ref.h"
#include "x509/cert_store.h"
#include "x509/certificate_list.h"
#include "x509/chain_flags.h"
#include "x509/digest_table.h"
#include "x509/signature_gate.h"
#include "x509/time_value.h"

namespace kz {

// The most certificates a chain holds (self-signed top excluded): far more
// than any code-signing hierarchy, and a bound on the work whatever the input.
constexpr i32 CHAIN_MAX_LENGTH = 32;

// Results of verify_chain: a type of their own, which no verification
// status is.
enum class ChainResult : i32 {};
constexpr ChainResult CHAIN_OK{0};
constexpr ChainResult CHAIN_ANCHOR_INVALID{6};  // the anchor is outside its validity (strict time)
constexpr ChainResult CHAIN_NO_MEMORY{12};
constexpr ChainResult CHAIN_INVALID{42};

class ChainContext {
 public:
  // Bound to `store` (may be null), with an empty list of extra certificates.
  explicit ChainContext(const CertStore* store);
  ChainContext(const ChainContext&) = delete;
  ChainContext& operator=(const ChainContext&) = delete;

  SharedRef<CertificateList> candidates;  // the store's offer, fetched once
  SharedRef<CertificateList> extra;       // the signature's certificate bag
  SharedRef<Certificate> anchor;
  SharedRef<CertificateList> chain;  // S0 first, then each issuer; no self-signed one
  // For whoever explains a result: the self-signed certificate the walk
  // ended at (whether or not the store holds it), and the first certificate
  // found outside its validity by the final check.
  SharedRef<Certificate> top;
  SharedRef<Certificate> out_of_time;
  // The first certificate of the chain (anchor included) found on the deny list.
  SharedRef<Certificate> denied;
  ChainStatus status = STATUS_NONE;
  ChainFlags flags = ChainFlags{};
  Time time = TIME_NONE;
  const CertStore* store;
  // Where the chain's signature checks are charged; a chain judged without
  // one gets a gate of its own that is never spent.
  SignatureGate* gate = nullptr;
  // When set, an extended key usage of the first certificate must list this
  // purpose (a certificate without one may serve any purpose).
  const Oid* leaf_purpose = nullptr;
  // When set and not empty, SHA-256 digests of certificates no chain may
  // hold: one among the chain or its anchor sets STATUS_DENIED.
  const DigestTable* denied_certificates = nullptr;
  SharedRef<HashContext> fingerprint;  // SHA-256 for the deny list, made when first needed

  bool candidates_fetched = false;
  bool out_of_memory = false;
};

[[nodiscard]] SharedRef<ChainContext> make_chain_context(const CertStore* store);

// Forgets the last call: time, status, candidates, extra certificates (the
// list stays) and chain. The anchor stays until the next verify_chain.
void clear_chain(ChainContext& context);

// Replaces the extra certificates by those of `list`; false when they cannot
// all be taken. Nothing happens without an extra list.
[[nodiscard]] bool set_extra_certificates(ChainContext& context, const CertificateList& list);

// Builds and judges the chain of `certificate` at `time`: CHAIN_OK, or one of
// the other results. Callers clear the context (or use a fresh one) and set
// the extra certificates first.
[[nodiscard]] ChainResult verify_chain(ChainContext& context, ChainFlags flags, Time time,
                                       const SharedRef<Certificate>& certificate);

}  // namespace kz
