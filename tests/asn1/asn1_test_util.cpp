/*
 * Turns hex text or a list of nesting forms into parser input, and turns trees back into text that
 * tests can compare. describe, mark_stale and tree_depth recurse once per tree level, so their
 * stack use grows with depth.
 */
#include "tests/asn1/asn1_test_util.h"

#include <dirent.h>
#include <algorithm>
#include <cstdio>

namespace kz_test {

kz::SharedRef<kz::Asn1Node> parse_hex(const std::string& hex, bool expand) {
  return kz::parse_asn1(view_of(from_hex(hex)), expand);
}

std::string describe(const kz::Asn1Node& node) {
  std::string out = to_hex(&node.identifier, 1);
  if (node.has(kz::ASN1_INDEFINITE)) out += "*";
  // A constructed node whose children are not parsed yet prints its raw content; once parsed and
  // found empty it prints "[]".
  if (node.child_count() == 0 && !(node.constructed() && node.has(kz::ASN1_CHILDREN_PARSED)))
    return out + ":" + to_hex(node.content);
  out += "[";
  for (int32_t i = 0; i < node.child_count(); ++i) {
    if (i) out += ",";
    out += describe(*node.child(i));
  }
  return out + "]";
}

void mark_stale(kz::Asn1Node& node) {
  node.flags |= kz::ASN1_STALE;
  for (auto& child : node.children) mark_stale(child);
}

int tree_depth(const kz::Asn1Node& node) {
  int deepest = 0;
  for (const auto& child : node.children) deepest = std::max(deepest, tree_depth(child));
  return deepest + 1;
}

std::vector<uint8_t> nested_sequences(const std::vector<bool>& indefinite) {
  std::vector<uint8_t> inner;
  // Works from the innermost level outwards, because a definite length needs the finished size of
  // what it encloses.
  for (auto it = indefinite.rbegin(); it != indefinite.rend(); ++it) {
    std::vector<uint8_t> outer{0x30};
    if (*it) {
      outer.push_back(0x80);
      outer.insert(outer.end(), inner.begin(), inner.end());
      outer.insert(outer.end(), {0x00, 0x00});
    } else {
      if (inner.size() < 0x80) {
        outer.push_back(static_cast<uint8_t>(inner.size()));
      } else if (inner.size() < 0x100) {
        outer.insert(outer.end(), {0x81, static_cast<uint8_t>(inner.size())});
      } else {
        // Two length octets reach 65535; a size of 300 is written 82 01 2C.
        outer.insert(outer.end(), {0x82, static_cast<uint8_t>(inner.size() >> 8),
                                   static_cast<uint8_t>(inner.size())});
      }
      outer.insert(outer.end(), inner.begin(), inner.end());
    }
    inner = outer;
  }
  return inner;
}

std::vector<std::string> root_certificate_paths() {
  std::string dir = std::string(KZ_SOURCE_DIR) + "/src/x509/roots";
  std::vector<std::string> paths;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".der")
        paths.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  // readdir promises no order; sorting makes paths.front() the same file on each run.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace kz_test
