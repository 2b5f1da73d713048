#pragma once
// The parsed form of one X.509 certificate (version 1, 2 or 3).
//
// Parsing keeps views and nodes on the input buffer (which the certificate
// keeps alive); only the public key bits and the OID text are copied. After
// parsing only two caches change: the TBS digest (under its own spin lock)
// and the self-signed answer. Certificates are shared between concurrent
// verifications through SharedRef.

#include "asn1/asn1_node.h"
#include "crypto/rsa_public_key.h"
#include "runtime/byte_view.h"
#include "runtime/owned_text.h"
#include "runtime/shared_ref.h"
#include "x509/extension.h"
#include "x509/time_value.h"

namespace kz {

class SignatureGate;

class Certificate {
 public:
  Certificate() = default;
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;
  ~Certificate() = default;

  // Fills the fields from DER; false (fields partly set) when malformed.
  [[nodiscard]] bool parse_der(const ByteView& bytes);

  // not_before < t <= not_after.
  [[nodiscard]] bool is_time_valid(Time t) const;
  // The digest of `tbs` by the hash the signature algorithm names, computed
  // once and cached; `out` receives a view on it.
  [[nodiscard]] bool tbs_digest(ByteView& out);
  // The RSA key in `public_key`; empty when it is not a usable RSA key.
  [[nodiscard]] SharedRef<RsaPublicKey> public_key_object() const;
  // Issuer equals subject and the certificate's own key verifies it, the
  // check passing through `gate`. A yes is cached; a no is asked again (the
  // gate remembers it within one verification).
  [[nodiscard]] bool is_self_signed(SignatureGate& gate);

  u32 digest_lock = 0;  // bit 0: spin lock guarding the digest cache
  ByteView tbs;         // encoding of the tbsCertificate SEQUENCE
  Time not_before = TIME_NONE;
  Time not_after = TIME_NONE;
  Asn1Node issuer;           // empty when the element is not a SEQUENCE
  Asn1Node subject;          // likewise
  ByteView public_key;       // subjectPublicKey bits (private copy), unused-bits byte dropped
  ByteView public_key_info;  // the SubjectPublicKeyInfo element as encoded (what a key pin hashes)
  ByteView signature;        // signatureValue bits, unused-bits byte dropped
  ByteView signature_algorithm;  // the outer signatureAlgorithm's identifier, encoded
  ByteView cached_tbs_digest;
  i32 version = -1;
  ByteView serial;                      // INTEGER content as encoded
  SharedRef<ExtensionList> extensions;  // empty without a [3] element
  i32 self_signed = -1;                 // -1 unknown, 0 no, 1 yes
  ByteView encoding;                    // the certificate's own DER element (no trailing bytes)
};

// A new shared certificate parsed from `bytes`; empty on any failure.
[[nodiscard]] SharedRef<Certificate> parse_certificate(const ByteView& bytes);
// The same from bytes that are copied first.
[[nodiscard]] SharedRef<Certificate> parse_certificate(const u8* bytes, i32 length);

// Hash algorithm number for a signature algorithm identifier; HASH_NONE when
// the certificate code does not know it.
i32 signature_hash_algorithm(const ByteView& oid);

}  // namespace kz
