#include "crypto/make_hash.h"

#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha2.h"
#include "runtime/memory.h"

namespace kz {

i32 hash_digest_size(i32 algorithm) {
  switch (algorithm) {
    case HASH_MD5:
      return 16;
    case HASH_SHA1:
      return 20;
    case HASH_SHA224:
      return 28;
    case HASH_SHA256:
      return 32;
    case HASH_SHA384:
      return 48;
    case HASH_SHA512:
      return 64;
    default:
      return 0;
  }
}

[[nodiscard]] SharedRef<HashContext> make_hash(i32 algorithm) {
  switch (algorithm) {
    case HASH_MD5:
      return make_shared<Md5Context>();
    case HASH_SHA1:
      return make_shared<Sha1Context>();
    case HASH_SHA224:
    case HASH_SHA256:
    case HASH_SHA384:
    case HASH_SHA512:
      return make_shared<Sha2Context>(hash_digest_size(algorithm));
    default:
      return SharedRef<HashContext>();
  }
}

const u8* hash_bytes(HashContext& context, const u8* data, usize length) {
  if (!data) return nullptr;
  context.init();
  context.finish(data, 0, length);
  return context.digest();
}

[[nodiscard]] bool hash_view(HashContext& context, const ByteView& input, ByteView& output) {
  const u8* data = input.data();
  if (!data) return false;
  const u8* digest = hash_bytes(context, data, input.size());
  i32 size = context.digest_size();
  if (size <= 0 || !digest) return true;
  if (!output.resize(size)) return false;
  mem_copy(output.data(), digest, static_cast<usize>(size));
  return true;
}

}  // namespace kz
