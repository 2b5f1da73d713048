// Names as display text and against rule lists.

#include "x509/distinguished_name.h"

#include "asn1/asn1_read.h"
#include "asn1/oid_text.h"
#include "bridge/host_text.h"
#include "runtime/scoped_host_array.h"
#include "runtime/text.h"
#include "runtime/wide_text.h"

namespace kz {
namespace {

// Doubling from 256 lands exactly on NAME_TEXT_MAX: 256, 512, 1024, 2048, 4096.
constexpr i32 NAME_TEXT_FIRST = 256;
// Room for one attribute value in match_name, which does not retry: a value that does not fit
// gives MATCH_MALFORMED.
constexpr i32 MATCH_VALUE_CAPACITY = 512;

struct AttributeName {
  u8 oid_length;
  u8 oid[10];
  const wchar* name;
};

// The names serve two uses: format_name prints them and match_name compares them with
// NameRule::attribute, so renaming one also changes which rules match. A listed type is matched by
// its short name and not by its dotted OID.
constexpr AttributeName ATTRIBUTE_NAMES[] = {
    {3, {0x55, 0x04, 0x03}, u"CN"},
    {3, {0x55, 0x04, 0x07}, u"L"},
    {3, {0x55, 0x04, 0x0A}, u"O"},
    {3, {0x55, 0x04, 0x0B}, u"OU"},
    {9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, u"E"},
    {3, {0x55, 0x04, 0x06}, u"C"},
    {3, {0x55, 0x04, 0x08}, u"S"},
    {3, {0x55, 0x04, 0x09}, u"STREET"},
    {3, {0x55, 0x04, 0x0C}, u"T"},
    {3, {0x55, 0x04, 0x2A}, u"G"},
    {3, {0x55, 0x04, 0x2B}, u"I"},
    {3, {0x55, 0x04, 0x04}, u"SN"},
    {3, {0x55, 0x04, 0x05}, u"SERIALNUMBER"},
    {10, {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19}, u"DC"},
    {3, {0x55, 0x04, 0x0D}, u"Description"},
    {3, {0x55, 0x04, 0x11}, u"PostalCode"},
    {3, {0x55, 0x04, 0x12}, u"POBox"},
    {3, {0x55, 0x04, 0x14}, u"Phone"},
    {3, {0x55, 0x04, 0x18}, u"X21Address"},
    {3, {0x55, 0x04, 0x2E}, u"dnQualifier"},
    {10, {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x01}, u"UID"},
};

// The short name of an attribute type node; null for an unlisted type.
const wchar* attribute_name(const Asn1Node& type) {
  if (!with_tag(&type, ASN1_OBJECT_IDENTIFIER)) return nullptr;
  for (const AttributeName& a : ATTRIBUTE_NAMES)
    if (view_equals_bytes(type.content, a.oid_length, a.oid)) return a.name;
  return nullptr;
}

// An attribute usable for text: a SEQUENCE (or any element) of at least type
// and value.
[[nodiscard]] bool is_attribute(const Asn1Node* attribute) {
  return attribute && attribute->child_count() >= 2;
}

// The value's characters, decoded into a work array.
class ValueText {
 public:
  ValueText() = default;
  ValueText(const ValueText&) = delete;
  ValueText& operator=(const ValueText&) = delete;
  ~ValueText() { host_free(chars_); }

  // Call it once per object, as allocate replaces chars_ without freeing it. An empty value
  // succeeds with chars_ still null, so callers test length() before they use chars().
  [[nodiscard]] bool decode(const Asn1Node& value) {
    const u8* bytes = value.content.data();
    i32 size = value.content.length();
    if (size == 0) return true;
    if (has_tag(&value, ASN1_TELETEX_STRING)) return decode_teletex(bytes, size);
    // The first call only measures. The count includes the terminator, hence the - 1 below: five
    // ASCII bytes need 6 and give length 5. A conversion that then returns 0 leaves -1 and fails.
    i32 needed = utf8_to_wide(bytes, size, nullptr, 0);
    if (!allocate(needed)) return false;
    length_ = utf8_to_wide(bytes, size, chars_, needed) - 1;
    return length_ >= 0;
  }
  const wchar* chars() const { return chars_; }
  i32 length() const { return length_; }

  [[nodiscard]] bool needs_quotes() const {
    if (length_ == 0) return false;
    if (chars_[0] == u' ' || chars_[length_ - 1] == u' ') return true;
    for (i32 i = 0; i < length_; ++i) {
      switch (chars_[i]) {
        case u',':
        case u'+':
        case u'"':
        case u'\\':
        case u'<':
        case u'>':
        case u';':
          return true;
        default:
          break;
      }
    }
    return false;
  }

 private:
  // Refuses zero and negative counts, so a failed measurement ends here, and counts whose byte
  // size would wrap around usize.
  [[nodiscard]] bool allocate(i32 count) {
    if (count <= 0 || static_cast<usize>(count) > static_cast<usize>(-1) / sizeof(wchar))
      return false;
    chars_ = static_cast<wchar*>(host_alloc(static_cast<usize>(count) * sizeof(wchar)));
    return chars_ != nullptr;
  }

  // The host's 8-bit conversion; each byte as its own character without it.
  [[nodiscard]] bool decode_teletex(const u8* bytes, i32 size) {
    // The I32_MAX test keeps size + 1, the room for the terminator, from overflowing.
    if (size == I32_MAX || !allocate(size + 1)) return false;
    ScopedHostArray<char> narrow(size + 1);
    if (!narrow) return false;
    for (i32 i = 0; i < size; ++i) narrow.get()[i] = static_cast<char>(bytes[i]);
    narrow.get()[size] = 0;
    HostWord count = 0;
    if (host_narrow_to_wide(narrow.get(), chars_, static_cast<u32>(size + 1), count)) {
      // The converted text may have fewer characters than bytes, so its length is found by looking
      // for the terminator within the size + 1 characters allocated. If none is there, the
      // byte-wise copy below takes over.
      for (length_ = 0; length_ <= size; ++length_)
        if (chars_[length_] == 0) return true;
    }
    // Reads the unsigned source and not `narrow`: where char is signed, byte 0xE9 would widen to
    // 0xFFE9 instead of 0x00E9. No terminator is written, as the text is used with length_.
    for (i32 i = 0; i < size; ++i) chars_[i] = bytes[i];
    length_ = size;
    return true;
  }

  wchar* chars_ = nullptr;
  i32 length_ = 0;
};

// How appending a piece ended: a piece that does not fit makes format_name
// retry with more room; memory that runs out ends it.
enum class Piece { FITS, NO_ROOM, NO_MEMORY };

Piece fits(i32 append_result) { return append_result == 0 ? Piece::FITS : Piece::NO_ROOM; }

// Characters are big-endian pairs, so 0x00 0x41 becomes 0x0041. An odd last byte is dropped (5
// bytes give 2 characters), and content under two bytes appends nothing.
Piece append_bmp(const ByteView& content, wchar* buffer, i32 capacity) {
  i32 count = content.length() / 2;
  if (count == 0) return Piece::FITS;
  ScopedHostArray<wchar> chars(count);
  if (!chars) return Piece::NO_MEMORY;
  for (i32 i = 0; i < count; ++i)
    chars.get()[i] = static_cast<wchar>(content.data()[2 * i] << 8 | content.data()[2 * i + 1]);
  return fits(append_text(buffer, capacity, chars.get(), count));
}

// BMPString goes first because its bytes are not UTF-8, which decode assumes for whatever is not
// teletex. An empty value of another type becomes two quote characters even when `quote` is false,
// so a rule in match_name has to spell it that way.
Piece value_text(const Asn1Node& value, wchar* buffer, i32 capacity, bool quote) {
  if (has_tag(&value, ASN1_BMP_STRING)) return append_bmp(value.content, buffer, capacity);
  ValueText text;
  if (!text.decode(value)) return Piece::NO_MEMORY;
  if (text.length() == 0) return fits(append_text(buffer, capacity, u"\"\""));
  bool quoted = quote && text.needs_quotes();
  bool appended = (!quoted || append_text(buffer, capacity, u"\"") == 0) &&
                  append_text(buffer, capacity, text.chars(), text.length()) == 0 &&
                  (!quoted || append_text(buffer, capacity, u"\"") == 0);
  return appended ? Piece::FITS : Piece::NO_ROOM;
}

// One pass of the display text into a buffer of `capacity`; stops at the first
// piece that does not fit (the text built so far stays) or when memory runs out.
Piece build_name_text(const Asn1Node& name, wchar* text, i32 capacity) {
  // append_text extends terminated text, so the new buffer must start as an empty string.
  text[0] = 0;
  bool first = true;
  for (i32 r = 0; r < name.child_count(); ++r) {
    const Asn1Node* rdn = name.child(r);
    for (i32 a = 0; a < rdn->child_count(); ++a) {
      const Asn1Node* attribute = rdn->child(a);
      // Display skips an element that is no attribute, whereas match_name rejects the Name for it.
      // `first` is cleared only after a complete attribute, so a skipped one leaves no stray
      // separator.
      if (!is_attribute(attribute)) continue;
      const wchar* type = attribute_name(*attribute->child(0));
      if ((!first && append_text(text, capacity, u", ") != 0) ||
          append_text(text, capacity, type ? type : u"OID.Unknown") != 0 ||
          append_text(text, capacity, u"=") != 0)
        return Piece::NO_ROOM;
      Piece value = value_text(*attribute->child(1), text, capacity, true);
      if (value != Piece::FITS) return value;
      first = false;
    }
  }
  return Piece::FITS;
}

}  // namespace

// `buffer` must already be terminated. After a failure it may hold part of the value, such as an
// opening quote alone.
[[nodiscard]] bool append_value_text(const Asn1Node& value, wchar* buffer, i32 capacity,
                                     bool quote) {
  if (!buffer || capacity <= 0) return false;
  return value_text(value, buffer, capacity, quote) == Piece::FITS;
}

[[nodiscard]] bool format_name(const Asn1Node* name, wchar** text) {
  if (!name || !text || is_unset(*name)) return false;
  // The old text is released before the new one exists, so *text must be initialised on entry, and
  // it stays null if memory runs out.
  host_free(*text);
  *text = nullptr;
  for (i32 capacity = NAME_TEXT_FIRST;; capacity *= 2) {
    wchar* buffer = static_cast<wchar*>(host_alloc(static_cast<usize>(capacity) * sizeof(wchar)));
    if (!buffer) return false;
    // Each round rebuilds the whole text in a larger buffer. Lack of room is accepted only at
    // NAME_TEXT_MAX, where the cut text is handed over; that also ends the loop.
    Piece built = build_name_text(*name, buffer, capacity);
    if (built == Piece::FITS || (built == Piece::NO_ROOM && capacity >= NAME_TEXT_MAX)) {
      *text = buffer;
      return true;
    }
    host_free(buffer);
    if (built == Piece::NO_MEMORY) return false;
  }
}

i32 match_name(const Asn1Node* name, const NameRule* rules, i32 rule_count) {
  if (!name || !rules || rule_count <= 0 || name->child_count() == 0) return MATCH_BAD_ARGUMENT;
  ScopedHostArray<i32> status(rule_count);
  ScopedHostArray<wchar> value(MATCH_VALUE_CAPACITY);
  if (!status || !value) return MATCH_NO_MEMORY;
  // 0 is none of the MATCH_ results, so a rule whose attribute does not occur in the Name still
  // differs from MATCH_EXACT at the end and counts as a mismatch.
  for (i32 i = 0; i < rule_count; ++i) status.get()[i] = 0;
  bool extra = false;

  for (i32 r = 0; r < name->child_count(); ++r) {
    const Asn1Node* attribute = name->child(r)->child(0);
    if (!is_attribute(attribute)) return MATCH_MALFORMED;
    const Asn1Node& type = *attribute->child(0);

    // An unlisted type is named by its dotted OID.
    const wchar* type_name = attribute_name(type);
    i32 dotted_length = 0;
    // With no buffer, the call only measures the dotted text, without its terminator, hence the +
    // 1 below.
    if (!type_name && (!with_tag(&type, ASN1_OBJECT_IDENTIFIER) ||
                       !oid_to_wide_text(type, nullptr, &dotted_length)))
      return MATCH_MALFORMED;
    // Declared outside the `if` because type_name may point into it until the rules have been
    // compared.
    ScopedHostArray<wchar> dotted(type_name ? 0 : dotted_length + 1);
    if (!type_name) {
      if (!dotted) return MATCH_NO_MEMORY;
      i32 capacity = dotted_length + 1;
      if (!oid_to_wide_text(type, dotted.get(), &capacity)) return MATCH_MALFORMED;
      type_name = dotted.get();
    }

    // Values are appended, so without this reset the second attribute's text would follow the
    // first one's.
    value.get()[0] = 0;
    if (!append_value_text(*attribute->child(1), value.get(), MATCH_VALUE_CAPACITY, false))
      return MATCH_MALFORMED;

    bool named = false;
    // The first rule naming the attribute takes it, so a second rule for the same attribute stays
    // at 0 and the result is a mismatch. When the Name repeats an attribute, the later value
    // overwrites the rule's status.
    for (i32 i = 0; i < rule_count && !named; ++i) {
      if (!rules[i].attribute || !text_equal(type_name, rules[i].attribute)) continue;
      named = true;
      status.get()[i] =
          rules[i].value && text_equal(value.get(), rules[i].value) ? MATCH_EXACT : MATCH_MISMATCH;
    }
    if (!named) extra = true;
  }

  // A mismatch outranks extra attributes. Rules for O and CN against C, O, CN give MATCH_EXTRA if
  // both values agree, and MATCH_MISMATCH if one differs.
  for (i32 i = 0; i < rule_count; ++i)
    if (status.get()[i] != MATCH_EXACT) return MATCH_MISMATCH;
  return extra ? MATCH_EXTRA : MATCH_EXACT;
}

}  // namespace kz
