// The deepest trees the parser accepts, parsed, re-encoded, copied and
// destroyed on the simulated 12 KiB kernel stack.

#include <algorithm>
#include <vector>

#include "asn1/asn1_node.h"
#include "host/kernel_stack.h"
#include "tests/asn1/asn1_test_util.h"
#include "tests/support/host_test.h"

namespace kz_test {
namespace {

using kz::Asn1Node;
using kz::SharedRef;

class Asn1KernelStack : public kz_test::HostTest {};

// `levels` nested SEQUENCEs: definite, indefinite, or alternating.
std::vector<uint8_t> nested(int levels, int pattern) {
  std::vector<bool> indefinite;
  for (int level = 0; level < levels; ++level)
    indefinite.push_back(pattern == 1 || (pattern == 2 && level % 2));
  return kz_test::nested_sequences(indefinite);
}

// Parses, copies, rebuilds every level and destroys on the kernel stack;
// returns the deepest use. (Marking the copy stale is test code and runs on
// the host stack.)
std::size_t full_cycle(const std::vector<uint8_t>& der) {
  kz::ByteView input = kz_test::view_of(der);
  SharedRef<Asn1Node> root, copy;
  bool ok = false;
  std::size_t parse_and_copy = sim::run_on_kernel_stack([&] {
    root = kz::parse_asn1(input, true);
    if (!root) return;
    copy = kz::make_shared<Asn1Node>();
    ok = copy && kz::copy_node(*copy, *root);
  });
  EXPECT_TRUE(ok);
  if (!ok) return 0;
  kz_test::mark_stale(*copy);
  ok = false;
  std::size_t encode_and_destroy = sim::run_on_kernel_stack([&] {
    ok = kz::encoded_size(*copy, true) > 0 && kz::views_equal(kz::get_encoding(*copy), input);
    root.release();
    copy.release();
  });
  EXPECT_TRUE(ok);
  return std::max(parse_and_copy, encode_and_destroy);
}

TEST_F(Asn1KernelStack, StackUseDoesNotGrowWithDepth) {
  for (int pattern = 0; pattern < 3; ++pattern) {
    SCOPED_TRACE(pattern);
    std::size_t shallow = full_cycle(nested(20, pattern));  // past the first stack growth
    std::size_t deepest = full_cycle(nested(kz::ASN1_MAX_DEPTH, pattern));
    std::printf("pattern %d: %zu bytes of kernel stack at depth 20, %zu at depth %d\n", pattern,
                shallow, deepest, kz::ASN1_MAX_DEPTH);
    EXPECT_LE(deepest, shallow + 64) << "the walks must not recurse per level";
    // Callers above the codec (verification, the dispatcher) need the rest.
    EXPECT_LT(deepest, 1536u);
  }
}

}  // namespace
}  // namespace kz_test
