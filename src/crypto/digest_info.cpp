#include "crypto/digest_info.h"

#include "crypto/hash_context.h"
#include "runtime/memory.h"

namespace kz {
namespace {

struct DigestAlgorithmId {
  i32 algorithm;
  const char* dotted;
  u8 der_length;
  u8 der[9];  // contents octets of the OBJECT IDENTIFIER
};

constexpr DigestAlgorithmId kIds[] = {
    {HASH_MD2, "1.2.840.113549.2.2", 8, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02}},
    {HASH_MD5, "1.2.840.113549.2.5", 8, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}},
    {HASH_SHA1, "1.3.14.3.2.26", 5, {0x2B, 0x0E, 0x03, 0x02, 0x1A}},
    {HASH_SHA224, "2.16.840.1.101.3.4.2.4", 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}},
    {HASH_SHA256, "2.16.840.1.101.3.4.2.1", 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}},
    {HASH_SHA384, "2.16.840.1.101.3.4.2.2", 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}},
    {HASH_SHA512, "2.16.840.1.101.3.4.2.3", 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}},
};

const DigestAlgorithmId* find_id(i32 algorithm) {
  for (const auto& id : kIds)
    if (id.algorithm == algorithm) return &id;
  return nullptr;
}

}  // namespace

const char* digest_algorithm_oid(i32 algorithm) {
  const DigestAlgorithmId* id = find_id(algorithm);
  return id ? id->dotted : nullptr;
}

bool encode_digest_info(i32 algorithm, const ByteView& digest, ByteView& out) {
  const DigestAlgorithmId* id = find_id(algorithm);
  const i32 h = digest.length();
  // Every length below stays under 128 (short form) for digests up to 64 octets.
  if (!id || h < 0 || h > 64 || (h > 0 && !digest.data())) return false;
  const i32 algorithm_length = 2 + id->der_length + 2;  // OID and NULL
  const i32 inner = 2 + algorithm_length + 2 + h;
  if (!out.resize(2 + inner)) return false;
  u8* p = out.data();
  *p++ = 0x30;
  *p++ = static_cast<u8>(inner);
  *p++ = 0x30;
  *p++ = static_cast<u8>(algorithm_length);
  *p++ = 0x06;
  *p++ = id->der_length;
  mem_copy(p, id->der, id->der_length);
  p += id->der_length;
  *p++ = 0x05;
  *p++ = 0x00;
  *p++ = 0x04;
  *p++ = static_cast<u8>(h);
  mem_copy(p, digest.data(), static_cast<usize>(h));
  return true;
}

}  // namespace kz
