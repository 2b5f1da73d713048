// verify_chain: the walk up from a certificate, the link test, the anchor,
// the final validity checks and the verdict.

#include "x509/chain.h"

#include "crypto/make_hash.h"
#include "x509/extended_key_usage.h"
#include "x509/extension.h"

namespace kz {
namespace {

using CertRef = SharedRef<Certificate>;

// Bits that make the result CHAIN_INVALID whatever happens next: once one is
// set, the walk stops instead of checking further signatures.
ChainStatus deciding_bits(const ChainContext& c) {
  return STATUS_SIGNATURE | STATUS_UNTRUSTED_ROOT | STATUS_NOT_CA | STATUS_NO_ISSUER |
         STATUS_CYCLE | STATUS_TOO_LONG | STATUS_WRONG_PURPOSE | STATUS_CRITICAL_EXTENSION |
         STATUS_PATH_LENGTH | STATUS_KEY_USAGE | STATUS_WEAK_KEY | STATUS_WORK_LIMIT |
         STATUS_DENIED | (has_any(c.flags, FLAG_STRICT_TIME) ? STATUS_TIME : STATUS_NONE);
}

// The extensions this code reads; any other that is marked critical makes a
// certificate unusable, name constraints included (nothing here applies
// them).
constexpr const Oid* UNDERSTOOD_EXTENSIONS[] = {
    &OID_AUTHORITY_KEY_ID, &OID_SUBJECT_KEY_ID,     &OID_BASIC_CONSTRAINTS,
    &OID_KEY_USAGE,        &OID_EXTENDED_KEY_USAGE,
};

[[nodiscard]] bool understood(const ByteView& oid) {
  for (const Oid* known : UNDERSTOOD_EXTENSIONS)
    if (oid_equals(oid, *known)) return true;
  return false;
}

[[nodiscard]] bool has_unknown_critical_extension(const Certificate& certificate) {
  if (!certificate.extensions) return false;
  for (const SharedRef<Extension>& e : certificate.extensions->items)
    if (e->critical && !understood(e->oid)) return true;
  return false;
}

[[nodiscard]] bool decided(const ChainContext& c) {
  return c.out_of_memory || has_any(c.status, deciding_bits(c));
}

[[nodiscard]] bool in_store(const ChainContext& c, const Certificate& certificate) {
  return store_contains(c.store, builtin_only(c.flags), &certificate);
}

const CertificateList* candidates(ChainContext& c) {
  if (!c.candidates_fetched) {
    c.candidates = store_certificates(c.store, builtin_only(c.flags));
    c.candidates_fetched = true;
  }
  return c.candidates.get();
}

[[nodiscard]] bool usable_in_time(const ChainContext& c, const Certificate& certificate) {
  return has_any(c.flags, FLAG_ANY_TIME_ISSUER) || certificate.is_time_valid(c.time);
}

// When both certificates name key identifiers, they must agree.
[[nodiscard]] bool key_identifiers_agree(const Certificate& x, const Certificate& k) {
  if (!x.extensions || !k.extensions) return true;
  SharedRef<Extension> authority = x.extensions->find_extension(OID_AUTHORITY_KEY_ID);
  SharedRef<Extension> subject = k.extensions->find_extension(OID_SUBJECT_KEY_ID);
  if (!authority || !subject) return true;
  // Read in place: a test that needs no memory cannot be skipped for lack
  // of it. Without an identifier on either side nothing is compared.
  ByteView authority_id, subject_id;
  if (!read_authority_key_id(decoded_value(*authority), authority_id) ||
      !read_subject_key_id(decoded_value(*subject), subject_id))
    return true;
  return views_equal(authority_id, subject_id);
}

// The decoded value of `k`'s extension `oid`; null when it has none.
const Asn1Node* extension_value(const Certificate& k, const Oid& oid) {
  if (!k.extensions) return nullptr;
  SharedRef<Extension> e = k.extensions->find_extension(oid);
  return e ? decoded_value(*e) : nullptr;
}

[[nodiscard]] bool is_ca(const Certificate& k) {
  bool ca = false;
  i32 path_length = -1;
  return read_basic_constraints(extension_value(k, OID_BASIC_CONSTRAINTS), ca, path_length) && ca;
}

// The most CAs that may stand below k in a chain (its path length), or -1
// for no limit.
i32 path_length_of(const Certificate& k) {
  bool ca = false;
  i32 path_length = -1;
  return read_basic_constraints(extension_value(k, OID_BASIC_CONSTRAINTS), ca, path_length)
             ? path_length
             : -1;
}

// A key usage, when the certificate has one, must allow signing certificates.
[[nodiscard]] bool may_sign_certificates(const Certificate& k) {
  if (!k.extensions || !k.extensions->find_extension(OID_KEY_USAGE)) return true;
  return key_usage_allows_certificate_signing(extension_value(k, OID_KEY_USAGE));
}

// True when k issued x. Sets STATUS_NOT_CA for an issuer outside the store
// that is no CA (versions 1 and 2 cannot say they are), STATUS_KEY_USAGE for
// one whose key usage excludes signing certificates, and for a key that does
// not verify x STATUS_SIGNATURE (or STATUS_WEAK_KEY, STATUS_WORK_LIMIT when
// it could not be asked, out_of_memory when memory ran out).
[[nodiscard]] bool check_link(ChainContext& c, SignatureGate& gate, Certificate& x,
                              Certificate& k) {
  if (!nodes_equal(x.issuer, k.subject) || !key_identifiers_agree(x, k)) return false;
  if (!in_store(c, k) && (k.version < 3 || !is_ca(k))) c.status |= STATUS_NOT_CA;
  if (!may_sign_certificates(k)) c.status |= STATUS_KEY_USAGE;
  switch (gate.verify_certificate(x, k)) {
    case SignatureAnswer::VALID:
      return true;
    case SignatureAnswer::INVALID:
      c.status |= STATUS_SIGNATURE;
      break;
    case SignatureAnswer::WEAK_KEY:
      c.status |= STATUS_WEAK_KEY;
      break;
    case SignatureAnswer::OVER_BUDGET:
      c.status |= STATUS_WORK_LIMIT;
      break;
    case SignatureAnswer::NO_MEMORY:
      c.out_of_memory = true;
      break;
  }
  return false;
}

[[nodiscard]] bool check_status(ChainContext& c, const CertRef& x) {
  if (x->is_time_valid(c.time)) return true;
  c.status |= STATUS_TIME;
  if (!c.out_of_time) c.out_of_time = x;
  return !has_any(c.flags, FLAG_STRICT_TIME);
}

CertRef find_issuer(ChainContext& c, SignatureGate& gate, Certificate& x) {
  if (const CertificateList* store = candidates(c)) {
    for (i32 i = 0; i < store->count(); ++i) {
      CertRef k = store->at(i);
      if (check_link(c, gate, x, *k) && usable_in_time(c, *k)) return k;
      if (decided(c)) return CertRef();
    }
  }
  if (!c.extra) return CertRef();
  CertificateList collected;
  for (i32 i = 0; i < c.extra->count(); ++i) {
    CertRef k = c.extra->at(i);
    if (check_link(c, gate, x, *k) && usable_in_time(c, *k) && !collected.append(k)) {
      c.out_of_memory = true;
      return CertRef();
    }
    if (decided(c)) return CertRef();
  }
  // A self-signed root of the store first, then the last cross or
  // intermediate certificate, then a self-signed one outside the store.
  for (i32 i = 0; i < collected.count(); ++i) {
    CertRef k = collected.at(i);
    if (k->is_self_signed(gate) && in_store(c, *k)) return k;
  }
  for (i32 i = collected.count() - 1; i >= 0; --i) {
    CertRef k = collected.at(i);
    if (!k->is_self_signed(gate)) return k;
  }
  return collected.at(0);
}

CertRef find_anchor(ChainContext& c, SignatureGate& gate, const CertRef& x) {
  if (!x) {
    if (is_empty(c.status)) c.status = STATUS_NO_ISSUER;
    return CertRef();
  }
  if (in_store(c, *x)) return x;
  if (const CertificateList* store = candidates(c)) {
    for (i32 i = 0; i < store->count(); ++i) {
      CertRef k = store->at(i);
      if (usable_in_time(c, *k) && check_link(c, gate, *x, *k)) return k;
      if (decided(c)) return CertRef();
    }
  }
  if (x->is_self_signed(gate)) {
    c.status |= STATUS_UNTRUSTED_ROOT;
    return x;
  }
  if (is_empty(c.status)) c.status = STATUS_NO_ISSUER;
  return CertRef();
}

// Whether `x` is on the deny list (the SHA-256 of its DER); sets
// STATUS_DENIED and remembers the first such certificate. Without a list
// nothing is hashed; without memory for the hash, out_of_memory is set.
[[nodiscard]] bool denied(ChainContext& c, const CertRef& x) {
  if (!x || digest_table_empty(c.denied_certificates)) return false;
  if (!c.fingerprint) c.fingerprint = make_hash(HASH_SHA256);
  if (!c.fingerprint) {
    c.out_of_memory = true;
    return false;
  }
  const ByteView& der = x->encoding;
  const u8* digest = hash_bytes(*c.fingerprint, der.data(), static_cast<usize>(der.length()));
  if (!digest_table_contains(*c.denied_certificates, digest, c.fingerprint->digest_size()))
    return false;
  c.status |= STATUS_DENIED;
  if (!c.denied) c.denied = x;
  return true;
}

enum class Walk { ENDED, NO_MEMORY, DECIDED };

// Up from s0 until a self-signed certificate or one without issuer. `cur`
// ends as the self-signed certificate (or empty), `last` as the last one
// appended to the chain. Ends early, decided, at a cycle or at the length
// bound, so that no certificate bag can make it run on.
Walk walk(ChainContext& c, SignatureGate& gate, const CertRef& s0, CertRef& cur, CertRef& last,
          bool& anchored) {
  cur = s0;
  last = s0;
  while (cur && !cur->is_self_signed(gate)) {
    if (c.chain->count() >= CHAIN_MAX_LENGTH) {
      c.status |= STATUS_TOO_LONG;
      return Walk::DECIDED;
    }
    last = cur;
    if (!c.chain->append(cur)) return Walk::NO_MEMORY;
    // A denied certificate ends the walk before any further signature check.
    if (denied(c, cur)) return Walk::DECIDED;
    if (c.out_of_memory) return Walk::NO_MEMORY;
    if (in_store(c, *cur)) {
      c.anchor = cur;
      anchored = true;
    }
    CertRef next = find_issuer(c, gate, *cur);
    if (c.out_of_memory) return Walk::NO_MEMORY;
    if (decided(c)) return Walk::DECIDED;
    // An issuer already in the chain, in any encoding, closes a cycle.
    if (next && c.chain->contains_signed_part(*next)) {
      c.status |= STATUS_CYCLE;
      return Walk::DECIDED;
    }
    cur = next;
  }
  return Walk::ENDED;
}

// What the built chain must satisfy as a whole: no certificate of it (the
// anchor included) carries a critical extension nothing here reads, each
// CA's path length covers the non-self-issued CAs below it, and the first
// certificate may serve the purpose asked.
void check_built_chain(ChainContext& c, const CertRef& s0) {
  const CertificateList& chain = *c.chain;
  Certificate* anchor_above =
      c.anchor && !chain.contains_signed_part(*c.anchor) ? c.anchor.get() : nullptr;
  i32 below = 0;  // non-self-issued CAs between the first certificate and the one looked at
  for (i32 i = 0; i <= chain.count(); ++i) {
    Certificate* k = i < chain.count() ? chain.at(i).get() : anchor_above;
    if (!k) break;
    if (has_unknown_critical_extension(*k)) c.status |= STATUS_CRITICAL_EXTENSION;
    if (i == 0) continue;
    const i32 limit = path_length_of(*k);
    if (limit >= 0 && below > limit) c.status |= STATUS_PATH_LENGTH;
    if (!nodes_equal(k->issuer, k->subject)) ++below;
  }
  if (c.leaf_purpose && s0 && !certificate_permits_purpose(*s0, *c.leaf_purpose))
    c.status |= STATUS_WRONG_PURPOSE;
}

}  // namespace

ChainContext::ChainContext(const CertStore* bound_store)
    : extra(make_certificate_list()), store(bound_store) {}

[[nodiscard]] SharedRef<ChainContext> make_chain_context(const CertStore* store) {
  return make_shared<ChainContext>(store);
}

void clear_chain(ChainContext& c) {
  c.time = TIME_NONE;
  c.status = STATUS_NONE;
  c.candidates.release();
  c.candidates_fetched = false;
  c.out_of_memory = false;
  if (c.extra) c.extra->items.clear();
  c.chain.release();
}

[[nodiscard]] bool set_extra_certificates(ChainContext& c, const CertificateList& list) {
  if (!c.extra) return true;
  c.extra->items.clear();
  return c.extra->append_all(list);
}

ChainResult verify_chain(ChainContext& c, ChainFlags flags, Time time, const CertRef& s0) {
  c.time = time;
  c.flags = flags;
  c.status = STATUS_NONE;
  c.out_of_memory = false;
  c.anchor.release();
  c.top.release();
  c.out_of_time.release();
  c.denied.release();
  c.chain = make_certificate_list();
  if (!c.chain) return CHAIN_NO_MEMORY;

  SignatureGate unmetered(SIGNATURE_WORK_UNMETERED);
  SignatureGate& gate = c.gate ? *c.gate : unmetered;
  CertRef cur, last;
  bool anchored = false;
  switch (walk(c, gate, s0, cur, last, anchored)) {
    case Walk::NO_MEMORY:
      return CHAIN_NO_MEMORY;
    case Walk::DECIDED:
      c.anchor.release();
      return CHAIN_INVALID;
    case Walk::ENDED:
      break;
  }
  c.top = cur;
  if (!anchored) {
    if (cur && in_store(c, *cur))
      c.anchor = cur;
    else
      c.anchor = find_anchor(c, gate, last);
  }
  // The top the walk ended at and the anchor above the chain are the chain's too.
  if (!decided(c) && !denied(c, c.top) && c.anchor.get() != c.top.get()) (void)denied(c, c.anchor);
  if (c.out_of_memory) return CHAIN_NO_MEMORY;
  if (!decided(c)) check_built_chain(c, s0);

  if (is_empty(c.status)) {
    for (i32 i = 0; i < c.chain->count(); ++i)
      if (!check_status(c, c.chain->at(i))) return CHAIN_INVALID;
    if (s0 && !check_status(c, s0)) return CHAIN_INVALID;
    if (c.anchor && !check_status(c, c.anchor)) return CHAIN_ANCHOR_INVALID;
  }
  ChainStatus counted = c.status;
  if (!has_any(flags, FLAG_STRICT_TIME)) counted &= ~ChainStatus{0x3};  // the two time bits
  return is_empty(counted) ? CHAIN_OK : CHAIN_INVALID;
}

}  // namespace kz
