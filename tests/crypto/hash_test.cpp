// Hash algorithms: published known answers, padding boundaries, streaming in
// pieces, and a differential run against the OpenSSL command line.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "crypto/make_hash.h"
#include "tests/crypto/test_bytes.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

// One row per algorithm under test. The loops below use the id to make the context, splice the
// name after `dgst -` for the command line, and compare the digest size, in bytes, with what the
// code reports.
struct Algorithm {
  kz::i32 id;
  const char* openssl_name;
  int digest_size;
  int block_size;
};

// A row added here joins the size, piece, re-init and OpenSSL tests. The published vectors have a
// table of their own and need their own entries.
const Algorithm kAlgorithms[] = {
    {kz::HASH_MD5, "md5", 16, 64},        {kz::HASH_SHA1, "sha1", 20, 64},
    {kz::HASH_SHA224, "sha224", 28, 64},  {kz::HASH_SHA256, "sha256", 32, 64},
    {kz::HASH_SHA384, "sha384", 48, 128}, {kz::HASH_SHA512, "sha512", 64, 128},
};

// Both digest helpers make a new context per call and return hex text, so a test can compare one
// way of feeding a message with another or with a literal.
class Hash : public kz_test::HostTest {
 protected:
  kz::SharedRef<kz::HashContext> make(kz::i32 id) {
    auto ctx = kz::make_hash(id);
    // EXPECT, not ASSERT: a fatal assertion can't be used in a function that returns a value. The
    // null reference is still returned, so callers must check it before use.
    EXPECT_TRUE(ctx.get()) << "no context for algorithm " << id;
    return ctx;
  }

  // The digest of `message` fed in one finish() call.
  std::string digest_at_once(kz::i32 id, const Bytes& message) {
    auto ctx = make(id);
    // make() has already recorded the failure; returning here only avoids dereferencing null.
    if (!ctx.get()) return {};
    // hash_bytes() refuses null data even with length 0, so the empty message needs a real address
    // to reach the hash at all.
    static const kz::u8 nothing = 0;  // an empty vector has no data pointer
    const kz::u8* data = message.empty() ? &nothing : message.data();
    const kz::u8* d = kz::hash_bytes(*ctx.get(), data, message.size());
    // A refused call becomes text that matches no digest, so it shows up as an ordinary mismatch
    // and to_hex() never gets the null pointer.
    return d ? to_hex(d, ctx->digest_size()) : std::string("(null)");
  }

  // The digest of `message` fed through update() in pieces of `piece` bytes.
  std::string digest_in_pieces(kz::i32 id, const Bytes& message, std::size_t piece) {
    auto ctx = make(id);
    if (!ctx.get()) return {};
    std::size_t pos = 0;
    // Only whole pieces go through update(); `piece` must not be 0 or the loop would not end. For
    // 1000 bytes in pieces of 64, 15 updates take 960 bytes and finish() gets the last 40. There
    // is no init() call, so a context straight from make_hash() must be ready for its first
    // message.
    for (; pos + piece <= message.size(); pos += piece) ctx->update(message.data(), pos, piece);
    ctx->finish(message.data(), pos, message.size() - pos);
    return to_hex(ctx->digest(), ctx->digest_size());
  }
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(Hash, PublishedTestVectors) {
  const Bytes empty;
  const Bytes abc = text("abc");
  // 56 bytes: with the 0x80 byte and the 8-byte length that makes 65, one more than a 64-byte
  // block holds, so the padding spills into a second block.
  const Bytes two_blocks_448 = text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  // 112 bytes, the same case for 128-byte blocks: 112 + 1 + 16 = 129.
  const Bytes two_blocks_896 = text(
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmno"
      "pqrsmnopqrstnopqrstu");
  // Exactly 15625 blocks of 64 bytes, so the padding forms a block of its own; with 128-byte
  // blocks, 64 bytes are left over.
  const Bytes million_a(1000000, 'a');
  struct Vector {
    kz::i32 id;
    // Points at the locals above, which the rows share and which must outlive the table.
    const Bytes* message;
    const char* digest;
  };
  // Long digests are split into adjacent literals that the compiler joins; the places where they
  // break mean nothing.
  const Vector vectors[] = {
      {kz::HASH_MD5, &empty, "d41d8cd98f00b204e9800998ecf8427e"},
      {kz::HASH_MD5, &abc, "900150983cd24fb0d6963f7d28e17f72"},
      {kz::HASH_MD5, &two_blocks_448, "8215ef0796a20bcaaae116d3876c664a"},
      {kz::HASH_MD5, &two_blocks_896, "03dd8807a93175fb062dfb55dc7d359c"},
      {kz::HASH_MD5, &million_a, "7707d6ae4e027c70eea2a935c2296f21"},
      {kz::HASH_SHA1, &empty, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {kz::HASH_SHA1, &abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {kz::HASH_SHA1, &two_blocks_448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {kz::HASH_SHA1, &two_blocks_896, "a49b2446a02c645bf419f995b67091253a04a259"},
      {kz::HASH_SHA1, &million_a, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {kz::HASH_SHA224, &empty, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
      {kz::HASH_SHA224, &abc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {kz::HASH_SHA224, &two_blocks_448,
       "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
      {kz::HASH_SHA224, &two_blocks_896,
       "c97ca9a559850ce97a04a96def6d99a9e0e0e2ab14e6b8df265fc0b3"},
      {kz::HASH_SHA224, &million_a, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
      {kz::HASH_SHA256, &empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {kz::HASH_SHA256, &abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {kz::HASH_SHA256, &two_blocks_448,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {kz::HASH_SHA256, &two_blocks_896,
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {kz::HASH_SHA256, &million_a,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {kz::HASH_SHA384, &empty,
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1489"
       "8b95b"},
      {kz::HASH_SHA384, &abc,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c"
       "825a7"},
      {kz::HASH_SHA384, &two_blocks_448,
       "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c"
       "8452b"},
      {kz::HASH_SHA384, &two_blocks_896,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa917"
       "46039"},
      {kz::HASH_SHA384, &million_a,
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3"
       "d8985"},
      {kz::HASH_SHA512, &empty,
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877"
       "eec2f"
       "63b931bd47417a81a538327af927da3e"},
      {kz::HASH_SHA512, &abc,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
      {kz::HASH_SHA512, &two_blocks_448,
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea577"
       "89ca0"
       "31ad85c7a71dd70354ec631238ca3445"},
      {kz::HASH_SHA512, &two_blocks_896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b"
       "5433a"
       "c7d329eeb6dd26545e96e55b874be909"},
      {kz::HASH_SHA512, &million_a,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce57"
       "7c31b"
       "eb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(digest_at_once(v.id, *v.message), v.digest)
        << "algorithm " << v.id << ", " << v.message->size() << " bytes";
  }
}

TEST_F(Hash, ContextsDescribeThemselves) {
  for (const auto& alg : kAlgorithms) {
    auto ctx = make(alg.id);
    ASSERT_TRUE(ctx.get());
    EXPECT_EQ(ctx->algorithm_id(), alg.id);
    EXPECT_EQ(ctx->digest_size(), alg.digest_size);
    // The size is also available from the id alone, without a context, and the two answers must
    // agree.
    EXPECT_EQ(kz::hash_digest_size(alg.id), alg.digest_size);
  }
}

TEST_F(Hash, NoContextForUnimplementedNumbers) {
  // The i32 conversions give the braced list a single element type, which the range-for needs to
  // deduce it.
  for (kz::i32 id : {kz::i32{kz::HASH_NONE}, kz::i32{kz::HASH_MD2}, 8, -1, 0x7FFFFFFF}) {
    // Calls make_hash() directly, since make() would report the expected null as a failure.
    EXPECT_FALSE(kz::make_hash(id).get()) << id;
    EXPECT_EQ(kz::hash_digest_size(id), 0) << id;
  }
}

TEST_F(Hash, RefusedAllocationGivesNoContext) {
  // Armed right before make_hash(), so that the refused allocation is the one made for the
  // context.
  sim::fail_allocation(1);
  EXPECT_FALSE(kz::make_hash(kz::HASH_SHA256).get());
}

// Feeding any piece size, across block boundaries and with the buffer holding
// a partial block, must give the digest of the whole message at once.
TEST_F(Hash, PiecesGiveTheSameDigestAsOneCall) {
  const Bytes message = kz_test::pseudo_random_bytes(1000, 7);
  for (const auto& alg : kAlgorithms) {
    const std::string whole = digest_at_once(alg.id, message);
    // Sizes one below, at and one above both block sizes. With 64-byte blocks, pieces of 65 leave
    // 1 byte over after the first update, 2 after the second, and so on, so block boundaries keep
    // moving within the pieces.
    for (std::size_t piece : {1, 63, 64, 65, 127, 128, 129}) {
      EXPECT_EQ(digest_in_pieces(alg.id, message, piece), whole)
          << alg.openssl_name << ", pieces of " << piece;
    }
  }
}

TEST_F(Hash, InitStartsANewMessageAndUpdateHonoursOffset) {
  const Bytes first = text("first message, longer than nothing");
  const Bytes abc_inside = text("xxabcyy");
  for (const auto& alg : kAlgorithms) {
    auto ctx = make(alg.id);
    ASSERT_TRUE(ctx.get());
    // Leaves the context finished, with an old digest and length that init() has to discard.
    kz::hash_bytes(*ctx.get(), first.data(), first.size());
    ctx->init();
    // If these 5 bytes were counted, the length in the padding, and so the digest, would be wrong.
    ctx->update(nullptr, 0, 5);  // ignored
    // Offset 2 and length 3 select "abc" out of "xxabcyy".
    ctx->update(abc_inside.data(), 2, 3);
    // Null with length 0 must still pad and complete the digest, unlike hash_bytes(), which
    // refuses null.
    ctx->finish(nullptr, 0, 0);
    EXPECT_EQ(to_hex(ctx->digest(), ctx->digest_size()), digest_at_once(alg.id, text("abc")))
        << alg.openssl_name;
  }
}

TEST_F(Hash, HashBytesRefusesNullData) {
  auto ctx = make(kz::HASH_SHA1);
  ASSERT_TRUE(ctx.get());
  EXPECT_EQ(kz::hash_bytes(*ctx.get(), nullptr, 0), nullptr);
}

TEST_F(Hash, HashViewCopiesTheDigestOut) {
  auto ctx = make(kz::HASH_SHA256);
  ASSERT_TRUE(ctx.get());
  const Bytes abc = text("abc");
  kz::ByteView input, output;
  ASSERT_TRUE(input.set_bytes(abc.data(), static_cast<kz::i32>(abc.size())));
  ASSERT_TRUE(kz::hash_view(*ctx.get(), input, output));
  // Taking the length from the output checks it too: only 32 bytes give these 64 digits.
  EXPECT_EQ(to_hex(output.data(), output.length()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // A view that was never given bytes counts as missing input, not as an empty message.
  kz::ByteView no_buffer;
  EXPECT_FALSE(kz::hash_view(*ctx.get(), no_buffer, output));
}

// --- Differential run against the OpenSSL command line ---------------------

class TempDir {
 public:
  TempDir() {
    // mkdtemp() writes the final name over the X's, so this must be a writable array, not a
    // pointer to a literal.
    char name[] = "/tmp/kz-hash-XXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  // Also runs when an ASSERT leaves the test early. An empty path means that no directory was made
  // and there is nothing to remove.
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs `openssl dgst -<alg> -r` over the files and returns file -> hex digest.
std::map<std::string, std::string> openssl_digests(const char* alg,
                                                   const std::vector<std::string>& files,
                                                   const std::string& dir) {
  std::string list = dir + "/list";
  {
    // The enclosing block closes the stream, so the list is fully written before the command reads
    // it.
    std::ofstream out(list);
    // xargs splits its input at blanks and interprets quotes, so file names must contain neither.
    for (const auto& f : files) out << f << '\n';
  }
  // Running inside the directory keeps the names relative, so the names printed equal the caller's
  // message keys.
  std::string command = "cd '" + dir + "' && xargs openssl dgst -" + alg + " -r < list";
  std::map<std::string, std::string> result;
  FILE* pipe = popen(command.c_str(), "r");
  // The empty map then fails the caller's size check.
  if (!pipe) return result;
  // The longest line expected, a SHA-512 digest of 128 digits plus a short name, fits easily, so
  // fgets() returns whole lines.
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    std::string s(line);
    auto space = s.find(' ');
    // Skips lines of another form; the second test also keeps substr() from throwing on a start
    // past the end.
    if (space == std::string::npos || space + 2 > s.size()) continue;
    std::string name = s.substr(space + 2);  // "<hex> *<name>"
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    result[name] = s.substr(0, space);
  }
  pclose(pipe);
  return result;
}

// Every length from 0 to 300 crosses each padding boundary (55/56 and 119/120
// for the 64-byte blocks, 111/112 and 239/240 for the 128-byte ones); the
// large message is fed in 64 KiB pieces as the image digest feeds a file.
TEST_F(Hash, AgreesWithOpenSslOnRandomLengths) {
  if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
  TempDir dir;
  // With an empty path the files below would be written to the root directory.
  ASSERT_FALSE(dir.path().empty());
  std::map<std::string, Bytes> messages;
  // The seed changes with the length, so the messages are not simply prefixes of one another.
  for (std::size_t n = 0; n <= 300; ++n)
    messages["m" + std::to_string(n)] = kz_test::pseudo_random_bytes(n, 1000 + n);
  // 48 full pieces of 64 KiB go through update() and the last 77 bytes through finish().
  messages["large"] = kz_test::pseudo_random_bytes(3 * 1024 * 1024 + 77, 99);
  std::vector<std::string> files;
  for (const auto& [name, bytes] : messages) {
    // Each stream closes at the end of its iteration, so the files are complete before openssl
    // opens them.
    std::ofstream out(dir.path() + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    files.push_back(name);
  }
  for (const auto& alg : kAlgorithms) {
    auto expected = openssl_digests(alg.openssl_name, files, dir.path());
    // Stops on missing results; otherwise expected[name] below would insert an empty string and
    // report a misleading digest mismatch.
    ASSERT_EQ(expected.size(), files.size()) << "openssl dgst -" << alg.openssl_name;
    for (const auto& [name, bytes] : messages) {
      std::string ours = name == "large" ? digest_in_pieces(alg.id, bytes, 64 * 1024)
                                         : digest_at_once(alg.id, bytes);
      EXPECT_EQ(ours, expected[name]) << alg.openssl_name << " " << name;
    }
  }
}

}  // namespace
}  // namespace kz_test
