// The BER/DER parser: definite and indefinite lengths, views on the input.
//
// Lists are parsed with an explicit stack of frames in host memory rather than
// by recursion, so the kernel stack use does not grow with the nesting depth.
// Every length is checked against what remains (by subtraction) before use.

#include "asn1/asn1_node.h"
#include "asn1/element_header.h"

namespace kz {
namespace {

// One list being parsed.
struct ListFrame {
  Asn1Node* node;        // owner of the list (stable while the frame lives)
  const ByteView* view;  // the bytes positions count in
  i32 pos;               // next element; while awaiting, the indefinite child's start
  i32 header_end;        // behind the indefinite child's length octet
  i32 depth;             // nesting level of this list
  bool indefinite;       // ends at end-of-contents or at the view's end
  bool expand;           // definite constructed children get their lists parsed
  bool awaiting_child;   // the last child's indefinite list is the frame above
};

enum class Step { Continue, Fail, ListDone };

class ListParser {
 public:
  [[nodiscard]] bool push(Asn1Node* node, const ByteView* view, i32 pos, i32 depth, bool indefinite,
                          bool expand) {
    if (depth > ASN1_MAX_DEPTH) return false;
    frames_.set_growth_step(16);
    ListFrame* f = frames_.append_new();
    if (!f) return false;
    *f = ListFrame{node, view, pos, 0, depth, indefinite, expand, false};
    return true;
  }

  // Runs until the first pushed list is complete; *reached is the position
  // behind it (meaningful for indefinite lists).
  [[nodiscard]] bool run(i32* reached) {
    i32 end = 0;
    while (!frames_.empty()) {
      ListFrame* f = frames_.at(frames_.count() - 1);
      Step step;
      if (f->awaiting_child) {
        f->awaiting_child = false;
        Asn1Node* child = f->node->child(f->node->child_count() - 1);
        child->flags |= ASN1_INDEFINITE;
        step = finish_element(f, child, f->pos, f->header_end, end - f->header_end, &end);
      } else if (f->pos >= f->view->length() - 1) {
        // Nothing or a single octet left: the list ends (an indefinite one may
        // end with its input, without an end-of-contents marker).
        end = f->pos;
        step = Step::ListDone;
      } else {
        step = next_element(f, &end);
      }
      if (step == Step::Fail) return false;
      if (step == Step::ListDone) {
        f = frames_.at(frames_.count() - 1);
        f->node->flags |= ASN1_CHILDREN_PARSED;
        if (f->indefinite) f->node->flags &= static_cast<u8>(~ASN1_STALE);
        frames_.remove_last();
      }
    }
    *reached = end;
    return true;
  }

 private:
  // Reads the header of the element at f->pos into a new last child.
  Step next_element(ListFrame* f, i32* end) {
    const i32 start = f->pos;
    if (++elements_ > ASN1_MAX_ELEMENTS) return Step::Fail;
    Asn1Node* child = f->node->children.append_new();
    if (!child) return Step::Fail;
    ByteWindow rest;
    ElementHeader header;
    if (!f->view->window().from(static_cast<usize>(start), rest) ||
        !read_element_header(rest, header))
      return drop_last_child(f);
    child->identifier = header.identifier;
    const i32 header_end = start + static_cast<i32>(header.header_size);
    if (header.indefinite) {
      // The child's own list runs on the same view; its extent is known when
      // that list is done (see run()). It nests one level deeper.
      f->awaiting_child = true;
      f->header_end = header_end;
      if (!push(child, f->view, header_end, f->depth + 1, true, true)) return Step::Fail;
      return Step::Continue;
    }
    return finish_element(f, child, start, header_end, static_cast<i32>(header.content_length),
                          end);
  }

  // Sets the views of the element [start, header_end + content_length) and
  // goes on behind it (or into its list).
  Step finish_element(ListFrame* f, Asn1Node* child, i32 start, i32 header_end, i32 content_length,
                      i32* end) {
    const ByteView& view = *f->view;
    if (content_length < 0 || content_length > view.length() - header_end)
      return drop_last_child(f);
    const i32 element_end = header_end + content_length;
    if (!child->encoding.sub_view(view, start, element_end - start) ||
        !child->content.sub_view(view, header_end, content_length))
      return Step::Fail;
    child->flags &= static_cast<u8>(~ASN1_STALE);
    if (child->identifier == ASN1_END_OF_CONTENTS) {
      // The marker stays as the last child; the enclosing indefinite element
      // ends behind all of its octets.
      *end = element_end;
      return Step::ListDone;
    }
    f->pos = element_end;
    if (child->constructed() && !child->has(ASN1_INDEFINITE) && f->expand) {
      if (!push(child, &child->content, 0, f->depth + 1, false, true)) return Step::Fail;
    }
    return Step::Continue;
  }

  // A child whose own header is bad is removed before the failure.
  Step drop_last_child(ListFrame* f) {
    f->node->children.remove_last();
    return Step::Fail;
  }

  GrowableArray<ListFrame> frames_;
  i32 elements_ = 0;  // read by this parse so far
};

[[nodiscard]] bool parse_list(Asn1Node& node, const ByteView& view, i32 pos, i32 depth,
                              bool indefinite, bool expand) {
  ListParser parser;
  i32 reached = 0;
  return parser.push(&node, &view, pos, depth, indefinite, expand) && parser.run(&reached);
}

// A view whose window no longer lies inside its buffer (the buffer was shrunk
// behind it) is not read.
[[nodiscard]] bool view_readable(const ByteView& view) {
  if (view.length() == 0) return true;
  return view.has_buffer() && range_inside(view.buffer()->size(), view.offset(), view.length());
}

}  // namespace

[[nodiscard]] bool parse_children(Asn1Node& node, const ByteView& view, i32 depth) {
  if (depth < 0 || !view_readable(view)) return false;
  return parse_list(node, view, 0, depth, false, true);
}

[[nodiscard]] bool ensure_children(Asn1Node& node) {
  if (node.has(ASN1_CHILDREN_PARSED)) return true;
  const i32 had = node.child_count();
  if (node.constructed() && !parse_children(node, node.content, 1)) {
    // Drop what this attempt appended, so a later call does not append the
    // leading elements a second time.
    node.children.truncate(had);
    return false;
  }
  node.flags = static_cast<u8>((node.flags | ASN1_CHILDREN_PARSED) & ~ASN1_STALE);
  return true;
}

[[nodiscard]] SharedRef<Asn1Node> parse_asn1(const ByteView& input, bool expand) {
  ElementHeader header;
  if (!view_readable(input) || !read_element_header(input.window(), header))
    return SharedRef<Asn1Node>();
  SharedRef<Asn1Node> root = make_shared<Asn1Node>();
  if (!root) return root;
  Asn1Node& node = *root;
  node.encoding = input;
  node.identifier = header.identifier;

  if (header.indefinite) {
    // The root's list runs to its end-of-contents; trailing bytes stay in the
    // encoding. Without expand its definite constructed children stay unparsed.
    if (!parse_list(node, node.encoding, static_cast<i32>(header.header_size), 1, true, expand))
      return SharedRef<Asn1Node>();
    node.flags |= ASN1_INDEFINITE;
    return root;
  }
  if (!content_fits(header, input.window()) ||
      !node.content.sub_view(input, static_cast<i32>(header.header_size),
                             static_cast<i32>(header.content_length)))
    return SharedRef<Asn1Node>();
  if (node.constructed() && !parse_children(node, node.content, 1)) return SharedRef<Asn1Node>();
  node.flags &= static_cast<u8>(~ASN1_STALE);
  return root;
}

}  // namespace kz
